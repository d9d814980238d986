// SPDX-License-Identifier: Zlib
// recompress through the library's writer: every combination of the
// filters, levels and strategies named, each written with all the chunks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings.hpp"
#include "zpng_decode.hpp"

namespace zpng {

struct WriterTrials {
    Bytes png;  // the smallest, read back to the input's pixels and frames
    std::string chosen;
    std::string error;
    std::vector<std::string> warnings;        // the input's
    std::vector<std::string> write_warnings;  // the writer's
};

// Empty lists take the defaults: filters none,sub,up,avg,paeth,all; levels
// 6,9; strategies default,filtered.  `jobs` trials run at once.
WriterTrials writer_trials(const Bytes &input, const SettingLists &lists, size_t jobs,
                           const TrialLines &lines);

}  // namespace zpng
