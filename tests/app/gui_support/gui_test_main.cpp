#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/test_main.h"

// GUI tests run on Qt's offscreen platform unless the caller chose one.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return batchtool::testing::run_all_tests();
}
