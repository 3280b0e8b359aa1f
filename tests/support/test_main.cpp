// main() of the test programs that ctest runs as a single test.
#include "support/test_main.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return batchtool::testing::run_all_tests();
}
