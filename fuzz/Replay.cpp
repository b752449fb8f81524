// Runs a fuzz target over committed inputs, without libFuzzer: every file
// named on the command line, or found in a directory named there, is one
// input. A failed invariant aborts; otherwise it prints how many inputs ran,
// so the regression corpus is part of the normal test suite on both targets.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    } else {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    for (int a = 1; a < argc; ++a) {
        std::error_code error;
        if (!std::filesystem::exists(argv[a], error)) {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[a]);
            return 2;
        }
        for (const auto& file : inputsUnder(argv[a])) {
            std::ifstream stream(file, std::ios::binary);
            // A heap block of exactly the input's size, as libFuzzer hands it.
            std::vector<uint8_t> input(
                (std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    std::printf("%zu inputs replayed, no invariant failed\n", count);
    return 0;
}
