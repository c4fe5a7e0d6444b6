#pragma once

#include <gtest/gtest.h>

#include <string>

namespace e2e {

// "Suite.Case" of the running test: scenarios name their folders and logs after it.
inline std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

} // namespace e2e
