#include "app/Startup.h"

#include "app/mainF.h"
#include "base/core/Exception.h"
#include "base/core/HelpRequest.h"
#include "base/wire/WireProtocol.h"
#include "data/ClientModuleUnit1.h"
#include "forms/Client.h"
#include "forms/Print1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TablePrefetch.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/QtTranslations.h"
#include "platform/widgets/TStyleManager.h"

#include <QApplication>
#include <QDir>

#include <memory>
#include <optional>

namespace {
std::function<void(Startup::Step)> s_observer;

void reach(Startup::Step step)
{
    if (s_observer)
        s_observer(step);
}

// Owns the four objects from their creation until the main window has closed; each global
// pointer is set once its object exists and cleared before it goes.
class TopLevelObjects
{
public:
    TopLevelObjects() = default;
    TopLevelObjects(const TopLevelObjects&) = delete;
    TopLevelObjects& operator=(const TopLevelObjects&) = delete;

    ~TopLevelObjects()
    {
        // Last created, first gone.
        release(m_form2, Form2);
        release(m_clientModule1, ClientModule1);
        release(m_form1, Form1);
        release(m_form3, Form3);
    }

    template <typename T> static void create(std::unique_ptr<T>& holder, T*& global)
    {
        holder = std::make_unique<T>();
        global = holder.get();
    }

    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TClientModule1> m_clientModule1;
    std::unique_ptr<TForm2> m_form2;

private:
    template <typename T> static void release(std::unique_ptr<T>& holder, T*& global)
    {
        global = nullptr;
        holder.reset();
    }
};
} // namespace

int Startup::main(int argc, char* argv[])
{
    if (HelpRequest::answer(
            argc, argv,
            QStringLiteral(
                "用法：talentreg\n"
                "霁川中学特长生报名系统的考生端：考生报名，按中考准考证号查询，打印准考证，添加中考成绩。\n"
                "除 --help 外，它不读取命令行参数。应用服务器和时间服务器的地址、账号和密码在设置文件\n"
                "  %1\n"
                "中，见 talentreg(1)。")
                .arg(QDir::toNativeSeparators(Config::defaultFileName()))))
        return 0;
    // Otherwise the program takes nothing from its command line: Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    return run();
}

int Startup::run()
{
    static const bool resourcesRegistered = [] {
        Q_INIT_RESOURCE(styles);
        return true;
    }();
    Q_UNUSED(resourcesRegistered);
    // The connection and the table's fetch go ahead on a thread of their own while the windows
    // are built; the data module takes them over where it is created, in its place in the order.
    // Settings that allow no connection start nothing here: the module reports them.
    std::optional<TablePrefetch> prefetch;
    try {
        prefetch.emplace(Config::instance()->endpoint(), "/" + std::string(wire::DefaultContext),
                         std::string(wire::ServerClassName) + "/" + std::string(wire::ProviderName) + "/" +
                             std::string(wire::OpRows));
    } catch (const Exception&) {
    }
    TopLevelObjects objects;
    try {
        QtTranslations::install();
        FontSetup::install();
        // Every top-level Qt window owns its task-bar button; FormFrame keeps the main
        // window a normal window so that it has one and the other forms do not.
        reach(Step::Style);
        TStyleManager::TrySetStyle(StyleName);

        reach(Step::Form3);
        TopLevelObjects::create(objects.m_form3, Form3);
        reach(Step::Form1);
        TopLevelObjects::create(objects.m_form1, Form1);
        reach(Step::ClientModule1);
        TopLevelObjects::create(objects.m_clientModule1, ClientModule1);
        reach(Step::Form2);
        TopLevelObjects::create(objects.m_form2, Form2);

        reach(Step::MessageLoop);
        Form3->show();
        QApplication::exec();
    } catch (...) {
        EventDispatcher::showCurrentException();
    }
    return 0;
}

void Startup::setStepObserver(std::function<void(Step)> observer)
{
    s_observer = std::move(observer);
}
