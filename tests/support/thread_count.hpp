// The OpenMP team size for the scope of one test, restored however the scope
// ends (a failed ASSERT returns from the test body).
#pragma once

#include <omp.h>

class thread_count {
public:
    explicit thread_count(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~thread_count() { omp_set_num_threads(previous_); }
    thread_count(const thread_count&) = delete;
    thread_count& operator=(const thread_count&) = delete;

private:
    int previous_;
};
