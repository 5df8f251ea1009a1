// The admission calendar set by the staff on the real server: it moves the server's own rules
// and, with the next fetch of the table, the gate of a candidate computer's main window.
#include "app/mainF.h"
#include "data/AdmissionCalendar.h"
#include "data/ClientModuleUnit1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"
#include "platform/widgets/MessageBox.h"
#include "tests/util/MockClock.h"
#include "tests/util/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using nlohmann::json;

namespace {
const char* const StaffName = "jiaowu";
const char* const StaffPassword = "office password 2018";

json calendar(const char* deadline, const char* printStart, const char* printEnd, const char* scoreStart)
{
    return {{"registrationDeadline", deadline},
            {"printStart", printStart},
            {"printEnd", printEnd},
            {"scoreStart", scoreStart}};
}
} // namespace

class TestCalendarFromServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void staffCalendarMovesServerAndGate();

private:
    // The staff console's request, as any HTTP client makes it.
    int staff(const std::string& method, const json& body = {});
    // A fresh main window shown at the client's (mock) time: is the register action there?
    bool registerShown();
    // A fresh main window's dated instructions: Memo1's second and third rules, Button2's hint.
    QStringList instructions();
    // A registration through the candidate dataset: the server's refusal reason, or empty.
    QString registerOne(const QString& kh);

    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TClientModule1> m_module;
};

void TestCalendarFromServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->addStaff(QString::fromLatin1(StaffName), QString::fromLatin1(StaffPassword)));
    QVERIFY(m_server->start());
    Config::createInstance(m_dir.filePath(QStringLiteral("talentreg.ini")));
    Config* config = Config::instance();
    config->set(Config::ServerHostName, m_server->host());
    config->set(Config::ServerPort, m_server->port());
    config->set(Config::ServerUserName, m_server->user());
    config->set(Config::ServerPassword, m_server->password());
    config->set(Config::ServerUseTls, false);
    config->set(Config::TimeServerSetClock, false);
    MessageBox::startCapture();
}

void TestCalendarFromServer::cleanup()
{
    Clock::setInstance(nullptr);
}

int TestCalendarFromServer::staff(const std::string& method, const json& body)
{
    httplib::Client c(m_server->host().toStdString(), m_server->port());
    c.set_basic_auth(StaffName, StaffPassword);
    const auto res = method == "PUT" ? c.Put("/datasnap/staff/calendar", body.dump(), "application/json")
                                     : c.Delete("/datasnap/staff/calendar");
    return res ? res->status : 0;
}

bool TestCalendarFromServer::registerShown()
{
    TForm3 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return false;
    return form.Button1->isVisible() && form.Button1->isEnabled();
}

QStringList TestCalendarFromServer::instructions()
{
    TForm3 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return {};
    const QStringList lines = form.Memo1->toPlainText().split(QLatin1Char('\n'));
    return {lines.value(2), lines.value(3), form.Button2->toolTip()};
}

QString TestCalendarFromServer::registerOne(const QString& kh)
{
    TClientDataSet* data = m_module->ClientDataSet1;
    data->Insert();
    data->Fields(1)->SetText(kh);
    data->Fields(3)->SetText(QStringLiteral("韩梅梅"));
    data->Post();
    if (data->ApplyUpdates(0) == 0)
        return {};
    const QString reason = data->lastApplyResults().front().reason;
    data->RevertRecord();
    return reason;
}

void TestCalendarFromServer::staffCalendarMovesServerAndGate()
{
    // The client lives in 2030; the server judges by its own clock (today), with a deadline of
    // 2100 in its settings.
    MockClock::install(QDateTime(QDate(2030, 3, 1), QTime(12, 0)));
    m_module = std::make_unique<TClientModule1>();
    // Nothing published: the built-in dates, so registration closed long ago.
    QVERIFY(!AdmissionCalendar::fromServer());
    QCOMPARE(AdmissionCalendar::registrationDeadline(), QDateTime(QDate(2018, 6, 18), QTime(0, 0)));
    QVERIFY(!registerShown());
    const QStringList builtIn = {
        QStringLiteral("   2.网上报名时间为：从即日起至2018年6月17日24:00，填写报名信息。"),
        QStringLiteral("   3.打印专业测试准考证时间：2018年6月19日，打印专业测试准考证"),
        QStringLiteral("6月18日上传图片.19日打印,添加中考成绩")};
    QCOMPARE(instructions(), builtIn);
    QCOMPARE(registerOne(QStringLiteral("203000000001")), QString());

    // The office opens registration until 2100: the next fetch brings it.
    QCOMPARE(staff("PUT", calendar("2100-01-01T00:00:00", "2100-01-02T00:00:00", "2100-01-03T00:00:00",
                                   "2100-01-05T00:00:00")),
             200);
    QVERIFY(!AdmissionCalendar::fromServer());
    m_module->ClientDataSet1->Close();
    m_module->ClientDataSet1->Open();
    QVERIFY(AdmissionCalendar::fromServer());
    QCOMPARE(AdmissionCalendar::registrationDeadline(), QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
    QCOMPARE(AdmissionCalendar::printWindowStart(), QDateTime(QDate(2100, 1, 2), QTime(0, 0)));
    QCOMPARE(AdmissionCalendar::verdictDate(), QDateTime(QDate(2100, 1, 3), QTime(0, 0)));
    QCOMPARE(AdmissionCalendar::scoreWindowStart(), QDateTime(QDate(2100, 1, 5), QTime(0, 0)));
    QVERIFY(registerShown());
    QCOMPARE(
        instructions(),
        (QStringList{QStringLiteral("   2.网上报名时间为：从即日起至2099年12月31日24:00，填写报名信息。"),
                     QStringLiteral("   3.打印专业测试准考证时间：2100年1月2日，打印专业测试准考证"),
                     QStringLiteral("1月1日上传图片.2日打印,添加中考成绩")}));
    QCOMPARE(registerOne(QStringLiteral("203000000002")), QString());

    // The office closes it (in 2020, before the server's today): both sides close.
    QCOMPARE(staff("PUT", calendar("2020-01-01T00:00:00", "2020-01-02T00:00:00", "2020-01-03T00:00:00",
                                   "2020-01-05T00:00:00")),
             200);
    m_module->ClientDataSet1->Close();
    m_module->ClientDataSet1->Open();
    QVERIFY(!registerShown());
    const QString refused = registerOne(QStringLiteral("203000000003"));
    QVERIFY2(refused.contains(QStringLiteral("报名已于2020年1月1日 00:00截止")), qPrintable(refused));

    // Removed from the database: the server goes by its settings, the client by its own dates.
    QCOMPARE(staff("DELETE"), 200);
    m_module->ClientDataSet1->Close();
    m_module->ClientDataSet1->Open();
    QVERIFY(!AdmissionCalendar::fromServer());
    QCOMPARE(AdmissionCalendar::registrationDeadline(), QDateTime(QDate(2018, 6, 18), QTime(0, 0)));
    QCOMPARE(instructions(), builtIn);
    QCOMPARE(registerOne(QStringLiteral("203000000004")), QString());
    m_module.reset();
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

QTEST_MAIN(TestCalendarFromServer)
#include "TestCalendarFromServer.moc"
