// The main of every test binary. GoogleTest's own main ends with 0 when a test was skipped, and ctest then calls
// the test passed unless the output matches a pattern; a pattern wins over the exit status, so a test that was not
// judged and then crashed, or leaked, would count as not judged. Here the status alone decides: a binary whose
// every test that ran was skipped, and none failed, ends with PLIMBO_NOT_JUDGED_STATUS, which ctest counts as
// skipped (SKIP_RETURN_CODE, cmake/Plimbo.cmake). Whatever ends the process badly after that (a crash in a
// destructor, LeakSanitizer's report at exit, which sets its own status) is a failure.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int Status = RUN_ALL_TESTS();
    const ::testing::UnitTest& Unit = *::testing::UnitTest::GetInstance();
    if (Status == 0 && Unit.test_to_run_count() > 0 && Unit.skipped_test_count() == Unit.test_to_run_count())
        return PLIMBO_NOT_JUDGED_STATUS;
    return Status;
}
