#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "gui/platform/caption_style.h"

// Window tests run without a display unless the caller chose a platform, in the program's style.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    quindrell::gui::installCaptionStyle();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
