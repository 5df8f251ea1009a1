/*
 * Screens each request on its head in a fixed order and turns the outcome into a Screening: peer
 * check, body framing and length, route lookup and the route's size limit, then the gate's
 * admission, and only for an admitted caller the 404 or 405, the media type and finally a handler.
 * That handler later reads the JSON body and calls the route's controller, found by the route's
 * index in a vector kept parallel to the table. Failures during screening become refusals, and
 * unexpected exceptions are logged as a 500.
 */
#include "server/http/RouteDispatcher.h"

#include "server/http/HttpText.h"

#include "server/http/CallerGate.h"
#include "server/http/Controller.h"
#include "server/http/JsonBody.h"
#include "server/http/RequestError.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {
HttpResponse refusal(int status, const QString& message)
{
    return HttpResponse::error(status, message.toStdString());
}

HttpResponse internalError()
{
    return HttpResponse::error(500, "服务器内部错误，请稍后再试");
}

// One flushed line on stderr with the method, path and exception text only; no header or body is
// written.
void logFault(const HttpRequest& request, const char* what)
{
    std::fprintf(stderr, "talentreg-server: %s %s: %s\n", request.method.c_str(), request.path.c_str(), what);
    std::fflush(stderr);
}

// The body's declared length; nothing when it has none. A chunked body has no length to check
// before it is read, so none is accepted.
std::optional<std::uint64_t> declaredLength(const HttpRequest& head)
{
    if (head.hasHeader("Transfer-Encoding"))
        throw RequestError(411, QStringLiteral("不接受 Transfer-Encoding，请求体必须带 Content-Length"));
    if (head.headerCount("Content-Length") > 1)
        throw RequestError(400, QStringLiteral("Content-Length 出现了多次"));
    if (!head.hasHeader("Content-Length"))
        return std::nullopt;
    const std::string text = head.header("Content-Length");
    // At most 18 digits keeps the value below 10^18, so stoull cannot overflow; a sign, a space or
    // an empty value is a 400. Example: "0" is a zero length, "1e3" is refused.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        throw RequestError(400, QStringLiteral("Content-Length 无效"));
    return std::stoull(text);
}

HttpResponse tooLarge(const Route& route)
{
    return refusal(413, QStringLiteral("请求体超过 %1 字节的上限").arg(route.maxBodyBytes));
}

} // namespace

RouteDispatcher::RouteDispatcher(CallerGate& gate, Access outside) : m_gate(gate), m_table(outside) {}

RouteDispatcher::~RouteDispatcher() = default;

void RouteDispatcher::add(Controller& controller)
{
    m_table.addScope(controller.scope());
    for (Route& route : controller.routes()) {
        m_table.add(std::move(route));
        // One controller pointer per route, pushed in the same order as the table's routes, so a
        // route's index also finds its controller; the controller's own route objects are moved
        // from.
        m_controllers.push_back(&controller);
    }
}

void RouteDispatcher::screen(const HttpRequest& head, Decided decided)
{
    RouteTable::Match match;
    try {
        if (std::optional<HttpResponse> refused = m_gate.screenPeer(head))
            return decided(Screening::refuse(std::move(*refused)));
        const std::optional<std::uint64_t> length = declaredLength(head);
        // Found before the caller is known and captured by value in the admission callback, where
        // its route pointer still points into the table.
        match = m_table.lookup(head.method, head.path);
        // Too large for the route whoever asks: said before the caller is looked at.
        if (match.route && length && *length > match.route->maxBodyBytes)
            return decided(Screening::refuse(tooLarge(*match.route)));
    } catch (const RequestError& e) {
        return decided(Screening::refuse(refusal(e.status(), e.message())));
    } catch (const std::exception& e) {
        logFault(head, e.what());
        return decided(Screening::refuse(internalError()));
    }
    // Once: a gate that fails after answering must not answer twice.
    auto answered = std::make_shared<std::atomic_flag>();
    try {
        m_gate.admit(head, match.access, [this, match, &head, decided, answered](Admission admission) {
            // test_and_set returns the previous value, so only the first of this callback and the
            // catch below gets through.
            if (answered->test_and_set())
                return;
            if (admission.refusal)
                return decided(Screening::refuse(std::move(*admission.refusal)));
            decided(admitted(match, head, admission.caller));
        });
    } catch (const std::exception& e) {
        // The gate could not tell (the database failed): nothing is known of the caller.
        logFault(head, e.what());
        if (!answered->test_and_set())
            decided(Screening::refuse(internalError()));
    }
}

Screening RouteDispatcher::admitted(const RouteTable::Match& match, const HttpRequest& head,
                                    const Caller& caller) const
{
    // Reached only after the gate admitted the caller for the scope's access, so a caller without
    // it never learns whether the path exists.
    if (!match.route) {
        if (match.status == 405) {
            HttpResponse r = HttpResponse::error(405, "此路径不支持该请求方法");
            r.setHeader("Allow", match.allow);
            return Screening::refuse(std::move(r));
        }
        return Screening::refuse(refusal(404, QStringLiteral("没有这个路径")));
    }
    const Route& route = *match.route;
    // Routes with no body type accept any Content-Type; the others need exactly the media type of
    // their format.
    if (route.body != BodyType::None && HttpText::mediaType(head) != mediaTypeOf(route.body))
        return Screening::refuse(refusal(
            415, QStringLiteral("请求体必须是 %1").arg(QString::fromLatin1(mediaTypeOf(route.body)))));
    Screening s;
    s.maxBodyBytes = route.maxBodyBytes;
    // The handler keeps the index and its own copy of the caller; the route and its controller are
    // looked up again by index once the body has arrived.
    s.handle = [this, index = match.index, caller](const HttpRequest& request) {
        return call(index, request, caller);
    };
    return s;
}

HttpResponse RouteDispatcher::call(std::size_t index, const HttpRequest& request, const Caller& caller) const
{
    const Route& route = m_table.routes()[index];
    try {
        nlohmann::json body;
        // Other routes leave body as JSON null, and so does a JSON route with an empty members
        // list, whose action reads request.body itself.
        if (route.body == BodyType::Json && !route.members.empty())
            body = JsonBody::object(request.body, route.members, route.jsonDepth);
        return m_controllers[index]->serve(
            RouteCall{request, route, caller, RouteTable::parameterOf(route, request.path), body});
    } catch (const RequestError& e) {
        return refusal(e.status(), e.message());
    } catch (const std::exception& e) {
        logFault(request, e.what());
        return internalError();
    }
}
