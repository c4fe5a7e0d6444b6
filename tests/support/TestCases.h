#pragma once

#include <functional>

// One row of a table of cases: the table runs each under its name, so a failure says which row it was.
struct TCase {
    const char* Name;
    std::function<void()> Run;
};
