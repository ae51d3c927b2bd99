/*
 * Uploads one file through three curl runs tied together by a key. The answer to the first run
 * supplies that key and the list of parts, so the server and not the caller decides which part
 * numbers are sent; partPath turns each number into the file to read. A run that exits non-zero,
 * or a first answer that is not a JSON object, ends the upload with false.
 */
#pragma once

// The storage servers' parallel upload done by the curl tool: init, every part (five at a
// time, each from a file of its own cut beforehand), complete. The reference the transfer
// benchmarks measure the client's uploads against.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/Process.h"

namespace plexo::bench {

inline bool curlParallelUpload(const std::string& curl, const std::string& url, const std::string& fileName,
                               uint64_t size, uint64_t partSize,
                               const std::function<std::filesystem::path(uint64_t partNo)>& partPath) {
    std::string initOut;
    if (plexo::test::runCommand({curl, "-sS", "--max-time", "300", "-X", "POST", "--data-binary", "", "-H",
                                 "x-upload-content-length: " + std::to_string(size),
                                 url + "/parallel-upload-init.api?parallel-part-size=" + std::to_string(partSize) +
                                     "&writeMode=overwrite"},
                                &initOut) != 0)
        return false;
    // With exceptions off, malformed text gives a discarded value, which is not an object either,
    // so one check covers both cases.
    nlohmann::json init = nlohmann::json::parse(initOut, nullptr, false);
    if (!init.is_object()) {
        std::fprintf(stderr, "curl init: %s\n", initOut.c_str());
        return false;
    }
    std::string key = init.value("parallel-key", "");
    std::vector<std::string> argv{curl, "-sS", "--max-time", "300", "--parallel", "--parallel-max", "5"};
    bool first = true;
    for (const auto& p : init["part-info"]) {
        int64_t no = p.value("part-no", 0);
        // Separates the transfers, so each form field goes to its own URL. It stands only between
        // parts: three parts get two of them.
        if (!first) argv.push_back("--next");
        first = false;
        for (const std::string& a :
             {std::string("-o"), std::string("/dev/null"), std::string("-F"),
              fileName + "=@" + partPath(static_cast<uint64_t>(no)).string() + ";filename=" + fileName,
              url + "/parallel-upload.api?parallel-part-no=" + std::to_string(no) + "&parallel-key=" + key +
                  "&writeMode=overwrite"})
            argv.push_back(a);
    }
    std::string out;
    if (plexo::test::runCommand(argv, &out) != 0) {
        std::fprintf(stderr, "curl parts: %s\n", out.c_str());
        return false;
    }
    // With -f an HTTP status of 400 or above becomes a non-zero exit code, so a refused completion
    // returns false.
    int rc = plexo::test::runCommand({curl, "-sS", "-f", "-o", "/dev/null", "--max-time", "300", "-X", "POST",
                                      "--data-binary", "",
                                      url + "/parallel-upload-complete.api?parallel-key=" + key + "&writeMode=overwrite"},
                                     &out);
    if (rc != 0) std::fprintf(stderr, "curl complete: %s\n", out.c_str());
    return rc == 0;
}

}  // namespace plexo::bench
