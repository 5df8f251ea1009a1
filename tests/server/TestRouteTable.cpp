// The route table of the listener the candidate computers and the staff console call, through the
// real server, driven by the table as the server declares it (AccountListener): every route
// refuses a method it does not take (405 with Allow), a path beside it (404), a missing account
// (401) and, where it needs a staff account, the candidate computers' (403); every staff JSON
// route refuses a member given twice, an unknown member, a body that is no object or nests too
// deep, and a body of another type, and writes nothing.
#include "server/AccountListener.h"
#include "server/ServerSettings.h"
#include "server/provider/CandidateProvider.h"
#include "server/security/AccountRegistry.h"
#include "server/store/SqliteCandidateStore.h"
#include "tests/util/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using nlohmann::json;

namespace {
const QString Staff = QStringLiteral("张老师");
const QString StaffPassword = QStringLiteral("staff password 一二三");

std::string basic(const QString& user, const QString& password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64().toStdString();
}

// The listener as the server builds it from the same settings: only its table is used, so the
// store behind it is a throwaway one.
class DeclaredListener
{
public:
    explicit DeclaredListener(const QString& configPath)
        : m_settings(configPath), m_store(m_dir.filePath(QStringLiteral("table.sqlite"))),
          m_accounts(m_store), m_provider(m_store, m_settings.rules()),
          m_listener(m_store, m_provider, m_accounts, m_settings.maxBodyBytes(),
                     m_settings.staffMaxBodyBytes())
    {
    }
    const RouteTable& table() const { return m_listener.table(); }

private:
    QTemporaryDir m_dir;
    ServerSettings m_settings;
    SqliteCandidateStore m_store;
    AccountRegistry m_accounts;
    CandidateProvider m_provider;
    AccountListener m_listener;
};

// A request path that the route matches; a parameter names the seeded photo.
std::string pathOf(const Route& route)
{
    return route.parameter ? route.path + "seed-1" : route.path;
}

// The methods the table takes on the route's path, in the table's order.
std::vector<std::string> methodsOf(const RouteTable& table, const Route& route)
{
    std::vector<std::string> methods;
    for (const Route& r : table.routes()) {
        if (r.path == route.path && r.parameter == route.parameter &&
            std::find(methods.begin(), methods.end(), r.method) == methods.end())
            methods.push_back(r.method);
    }
    return methods;
}

// Every row, photo, setting and audit line of the server's database, as one comparable text.
QString snapshot(const QString& database)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    QStringList out;
    for (const char* sql :
         {"SELECT * FROM candidates ORDER BY id", "SELECT photo_key, length(data) FROM photos",
          "SELECT * FROM shared_settings", "SELECT count(*) FROM audit"}) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            out << QString::fromUtf8(sqlite3_errmsg(db));
            continue;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                cells << (text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
            }
            out << cells.join(QLatin1Char('|'));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out.join(QLatin1Char('\n'));
}
} // namespace

class TestRouteTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyRouteGuarded_data();
    void everyRouteGuarded();
    void staffJsonBodiesStrict_data();
    void staffJsonBodiesStrict();
    void duplicateIdChangesNoRow();

private:
    httplib::Result send(const std::string& method, const std::string& path, const std::string& authorization,
                         const std::string& body = {}, const std::string& contentType = {});
    json rowOf(const std::string& kh);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<DeclaredListener> m_declared;
};

void TestRouteTable::initTestCase()
{
    // Every route is called without an account too: the throttle is not what this is about.
    m_server = std::make_unique<TestServer>(QMap<QString, QString>{{"throttle/failures", "1000"}});
    QVERIFY(m_server->addStaff(Staff, StaffPassword));
    QVERIFY(m_server->seedCandidates({{{"KH", "201806000001"},
                                       {"studentname", "韩梅梅"},
                                       {"kc", "第1考场"},
                                       {"photo", QByteArray("\x89PNG")}},
                                      {{"KH", "201806000002"}, {"studentname", "李雷"}, {"kc", "第2考场"}}}));
    QVERIFY(m_server->start());
    m_declared = std::make_unique<DeclaredListener>(m_server->configPath());
    QVERIFY(m_declared->table().routes().size() > 10);
}

void TestRouteTable::cleanupTestCase()
{
    m_declared.reset();
    m_server.reset();
}

httplib::Result TestRouteTable::send(const std::string& method, const std::string& path,
                                     const std::string& authorization, const std::string& body,
                                     const std::string& contentType)
{
    httplib::Client c(m_server->host().toStdString(), m_server->port());
    c.set_read_timeout(10, 0);
    httplib::Request r;
    r.method = method;
    r.path = path;
    if (!authorization.empty())
        r.headers.emplace("Authorization", authorization);
    if (!contentType.empty())
        r.headers.emplace("Content-Type", contentType);
    r.body = body;
    return c.send(r);
}

json TestRouteTable::rowOf(const std::string& kh)
{
    const auto res =
        send("POST", "/datasnap/staff/list", basic(Staff, StaffPassword), "{}", "application/json");
    if (!res || res->status != 200)
        return {};
    const json answer = json::parse(res->body);
    for (const json& row : answer["rows"]) {
        if (row["KH"] == kh)
            return row;
    }
    return {};
}

void TestRouteTable::everyRouteGuarded_data()
{
    QTest::addColumn<int>("index");
    const std::vector<Route>& routes = m_declared->table().routes();
    for (std::size_t i = 0; i < routes.size(); ++i)
        QTest::newRow(routes[i].display().c_str()) << int(i);
}

void TestRouteTable::everyRouteGuarded()
{
    QFETCH(int, index);
    const RouteTable& table = m_declared->table();
    const Route& route = table.routes()[std::size_t(index)];
    const std::string path = pathOf(route);
    const std::string body = route.body == BodyType::Json ? "{}" : "";
    const std::string type = route.body == BodyType::Json ? "application/json" : "";
    const std::string candidate = basic(m_server->user(), m_server->password());
    const std::string staff = basic(Staff, StaffPassword);
    const bool staffOnly = route.access == Access::Staff;
    const std::string before = snapshot(m_server->databasePath()).toStdString();

    // No account: 401, whatever the route.
    auto res = send(route.method, path, {}, body, type);
    QVERIFY(res);
    QCOMPARE(res->status, 401);
    QVERIFY(res->get_header_value("WWW-Authenticate").starts_with("Basic "));

    // The candidate computers' account: 403 where a staff account is needed, the route otherwise.
    res = send(route.method, path, candidate, body, type);
    QVERIFY(res);
    if (staffOnly) {
        QCOMPARE(res->status, 403);
        QCOMPARE(json::parse(res->body)["error"], json("此账号不是教职员账号，不能使用这项功能"));
    } else {
        QVERIFY2(res->status != 401 && res->status != 403 && res->status != 405, res->body.c_str());
    }
    // A staff account reaches every route.
    res = send(route.method, path, staff, body, type);
    QVERIFY(res);
    QVERIFY2(res->status != 401 && res->status != 403 && res->status != 404 && res->status != 405,
             res->body.c_str());

    // A method the path does not take: 405 with exactly the methods it does take.
    const std::vector<std::string> methods = methodsOf(table, route);
    std::string other;
    for (const char* m : {"PATCH", "PUT", "DELETE", "POST", "GET"}) {
        if (std::find(methods.begin(), methods.end(), m) == methods.end()) {
            other = m;
            break;
        }
    }
    std::string allow;
    for (const std::string& m : methods)
        allow += (allow.empty() ? "" : ", ") + m;
    res = send(other, path, staff);
    QVERIFY(res);
    QCOMPARE(res->status, 405);
    QCOMPARE(res->get_header_value("Allow"), allow);
    // Only a caller of the path's kind is told so.
    res = send(other, path, candidate);
    QVERIFY(res);
    QCOMPARE(res->status, staffOnly ? 403 : 405);

    // A path beside the route: 404, told to the same callers.
    const std::string beside = route.parameter ? route.path + "a/b" : route.path + "-x";
    res = send(route.method, beside, staff);
    QVERIFY(res);
    QCOMPARE(res->status, 404);
    res = send(route.method, beside, candidate);
    QVERIFY(res);
    QCOMPARE(res->status, staffOnly ? 403 : 404);

    // The staff account's call reads and writes alike; only the refused ones must leave the
    // data as it was, which the body-less calls of the writing routes are.
    if (route.body == BodyType::None && route.method == "GET")
        QCOMPARE(snapshot(m_server->databasePath()).toStdString(), before);
}

void TestRouteTable::staffJsonBodiesStrict_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told"); // in the error
    const std::vector<Route>& routes = m_declared->table().routes();
    int staffJsonRoutes = 0;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const Route& r = routes[i];
        if (r.access != Access::Staff || r.body != BodyType::Json)
            continue;
        ++staffJsonRoutes;
        const QByteArray first = QByteArray::fromStdString(r.members.front());
        const QString name = QString::fromStdString(r.display());
        const QByteArray json = "application/json";
        QTest::addRow("%s: member twice", qPrintable(name))
            << int(i) << json << "{\"" + first + "\": null, \"" + first + "\": null}" << 400
            << QString::fromUtf8(first + " 出现了两次");
        QTest::addRow("%s: unknown member", qPrintable(name))
            << int(i) << json << QByteArray(R"({"noSuchMember": 1})") << 400
            << QStringLiteral("noSuchMember 不是可识别的成员");
        QTest::addRow("%s: not an object", qPrintable(name))
            << int(i) << json << QByteArray("[]") << 400 << QStringLiteral("必须是对象");
        QTest::addRow("%s: not JSON", qPrintable(name))
            << int(i) << json << QByteArray("{\"") << 400 << QStringLiteral("不是有效的 JSON");
        QTest::addRow("%s: nested too deep", qPrintable(name))
            << int(i) << json
            << "{\"" + first + "\": " + QByteArray(r.jsonDepth + 1, '[') + QByteArray(r.jsonDepth + 1, ']') +
                   "}"
            << 400 << QString::fromUtf8(first + " 嵌套过深");
        QTest::addRow("%s: text body", qPrintable(name))
            << int(i) << QByteArray("text/plain") << QByteArray("{}") << 415
            << QStringLiteral("application/json");
        QTest::addRow("%s: no type", qPrintable(name))
            << int(i) << QByteArray() << QByteArray("{}") << 415 << QStringLiteral("application/json");
        QTest::addRow("%s: form body", qPrintable(name))
            << int(i) << QByteArray("application/x-www-form-urlencoded") << QByteArray("id=1") << 415
            << QStringLiteral("application/json");
    }
    QVERIFY2(staffJsonRoutes > 0, "the table declares no staff JSON route");
}

void TestRouteTable::staffJsonBodiesStrict()
{
    QFETCH(int, index);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, told);
    const Route& route = m_declared->table().routes()[std::size_t(index)];
    const QString before = snapshot(m_server->databasePath());
    const auto res = send(route.method, pathOf(route), basic(Staff, StaffPassword), body.toStdString(),
                          contentType.toStdString());
    QVERIFY(res);
    QCOMPARE(res->status, status);
    const QString error = QString::fromStdString(json::parse(res->body)["error"].get<std::string>());
    QVERIFY2(error.contains(told), qPrintable(error));
    QCOMPARE(snapshot(m_server->databasePath()), before);
}

void TestRouteTable::duplicateIdChangesNoRow()
{
    // A plain JSON parse keeps the last of two ids: this one would set row 2's room.
    const json second = rowOf("201806000002");
    QCOMPARE(second["kc"], json("第2考场"));
    const auto res = send("POST", "/datasnap/staff/results", basic(Staff, StaffPassword),
                          R"({"id":1,"id":2,"kc":"DUP"})", "application/json");
    QVERIFY(res);
    QCOMPARE(res->status, 400);
    QCOMPARE(json::parse(res->body)["error"], json("请求格式错误：id 出现了两次"));
    QCOMPARE(rowOf("201806000002"), second);
    QCOMPARE(rowOf("201806000001")["kc"], json("第1考场"));
}

QTEST_GUILESS_MAIN(TestRouteTable)
#include "TestRouteTable.moc"
