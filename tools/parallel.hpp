// SPDX-License-Identifier: Zlib
// Work items spread over threads: each index run once, the first failure
// passed on to the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zpng {

template <typename Work>
void parallel_for(size_t count, size_t threads, Work &&work) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex lock;
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    if (threads > count) threads = count;
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zpng
