#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quindrell");
    QMainWindow window;
    window.setWindowTitle("Quindrell 200R v2.1");
    window.resize(480, 320);
    window.show();
    return QApplication::exec();
}
