#pragma once

#include "server/http/Access.h"
#include "server/http/RequestHandler.h"
#include "server/http/RouteTable.h"

#include <cstdint>
#include <optional>
#include <vector>

class CallerGate;
class Controller;
struct Caller;

// The RequestHandler of one listener: its route table, put together from its controllers, in
// front of them. Each request is screened once, on its head: the gate's word on its peer,
// the framing of its body, its route's body limit, then its caller admitted by the gate for
// what the route (or, without one, the path's scope) needs, then 404 or 405, then its
// Content-Type. Only then is its body read, a JSON body read by JsonBody, and the route's
// action called.
class RouteDispatcher : public RequestHandler
{
public:
    // outside: who may learn that a path outside every controller's scope does not exist.
    RouteDispatcher(CallerGate& gate, Access outside);
    ~RouteDispatcher() override;

    // Before serving; the controller must outlive the dispatcher.
    void add(Controller& controller);
    const RouteTable& table() const { return m_table; }

    void screen(const HttpRequest& head, Decided decided) override;

private:
    Screening admitted(const RouteTable::Match& match, const HttpRequest& head, const Caller& caller) const;
    HttpResponse call(std::size_t index, const HttpRequest& request, const Caller& caller) const;

    CallerGate& m_gate;
    RouteTable m_table;
    std::vector<Controller*> m_controllers; // per route of the table
};
