#pragma once

#include <map>
#include <string>
#include <vector>

// The web front's load: candidates replaying the journey (start page, consent, the three pages,
// check, submit; then sign-in and 我的报名) over TLS, each a browser of its own with one kept
// connection from an address of its own on 127.0.0.0/8. Either arrivals at a rising rate (open
// loop, at most maxInFlight at once) or a fixed number of browsers registering one candidate after
// the other (closed loop). Bounded: it ends when every journey has, or at the time limit.
// A ticket run registers its candidates first (closed loop), then has them arrive at a rising rate
// to sign in and download their admission ticket; a download refused 503 with Retry-After is asked
// again after that many seconds, as a browser's reload would.
class WebLoad
{
public:
    struct Options
    {
        std::string host = "127.0.0.1"; // the name the certificate is checked for, and Host
        std::string connectTo = "127.0.0.1";
        unsigned short port = 0;
        std::string caFile;
        int firstSerial = 1; // candidates firstSerial, firstSerial + 1, ...
        // Open loop: `candidates` arrivals, the rate rising linearly from rateFrom to rateTo per second.
        int candidates = 0;
        double rateFrom = 10;
        double rateTo = 200;
        int maxInFlight = 1000;
        // Closed loop, when browsers > 0: each registers `each` candidates, one after the other.
        int browsers = 0;
        int each = 0;
        bool signIn = true; // the journey goes on to sign-in and 我的报名
        bool tickets = false; // the ticket run above: `candidates` registered, then their tickets
        int threads = 2;
        double timeLimitSeconds = 600;
    };

    struct PageFigures
    {
        std::string page;
        int count = 0;
        double p50Ms = 0;
        double p99Ms = 0;
    };

    struct Result
    {
        double seconds = 0;
        int registered = 0;
        int journeys = 0;             // ended, well or not
        std::vector<int> arrivals;    // journeys started in each second of the run
        std::vector<int> completions; // journeys ended well in each second
        int peakInFlight = 0;
        double queuedSeconds = 0; // waited at the door in all, when maxInFlight were under way
        std::map<std::string, int> errors;
        std::vector<PageFigures> pages;
        // A ticket run: the registrations before, and the downloads answered 503 with Retry-After
        // (each asked again later) and how many tickets came only after such a wait.
        double registrationSeconds = 0;
        int busy = 0;
        int servedAfterBusy = 0;

        // Registrations per second over the best window of that many seconds.
        double sustained(int windowSeconds) const;
    };

    static Result run(const Options& options);

    // A registered candidate's exam number (by serial) and 查询码.
    struct Code
    {
        int serial;
        std::string code;
    };

private:
    static Result runPhase(const Options& options, std::vector<Code>* keep, const std::vector<Code>* tickets);
};
