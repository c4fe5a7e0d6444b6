# Read by ctest before a folder's discovered GoogleTest cases (cmake/Plimbo.cmake). gtest_discover_tests gives every
# case a skip pattern, "[  SKIPPED ]", and ctest lets a matching pattern win over the exit status: a case that
# printed a skip and then crashed or leaked counted as not judged. Without the pattern the status decides
# (SKIP_RETURN_CODE, set by tests/TestMain.cpp). ctest appends patterns and cannot drop one, so the pattern is taken
# out of the properties on their way in. Properties whose values are lists do not pass through here whole: the
# discovered cases have none.
include_guard(GLOBAL)
function(set_tests_properties)
    set(args "${ARGV}")
    list(FIND args SKIP_REGULAR_EXPRESSION at)
    if(at GREATER -1)
        math(EXPR value "${at} + 1")
        list(REMOVE_AT args ${value} ${at})
    endif()
    _set_tests_properties(${args})
endfunction()
