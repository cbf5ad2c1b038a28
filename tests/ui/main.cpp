// Window tests run with a real QApplication on the platform the build names: offscreen, or the
// system's own where that is the only one (Wine does not pass QT_QPA_PLATFORM on).

#include <QApplication>
#include <gtest/gtest.h>

#include "ui/UiUtil.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", PSU_UI_TEST_PLATFORM);
    QApplication application(argc, argv);
    InstallFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
