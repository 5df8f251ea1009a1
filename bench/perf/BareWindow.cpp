// The reference for start-up and memory: a Qt Widgets program that shows one empty window of the
// main window's size and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(570, 445);
    window.show();
    return QApplication::exec();
}
