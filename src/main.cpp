#include <QApplication>
#include <string>
#include <vector>

#include "gui/program.h"

int main(int argc, char** argv) {
    // The arguments as the system gave them, byte for byte (before Qt sees argv).
    std::vector<std::string> arguments(argv, argv + argc);
    QApplication app(argc, argv);
    return quindrell::gui::runQuindrell(arguments);
}
