// Compares two renders of the cross-target scenario sample by sample and
// fails when any value differs: every target must compute the same bits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool load(const char* path, std::vector<float>& values)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::perror(path);
        return false;
    }
    float chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, sizeof(float), 4096, f)) > 0)
        values.insert(values.end(), chunk, chunk + got);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s A.raw B.raw\n", argv[0]);
        return 2;
    }
    std::vector<float> a;
    std::vector<float> b;
    if (!load(argv[1], a) || !load(argv[2], b))
        return 1;
    if (a.size() != b.size() || a.empty()) {
        std::fprintf(stderr, "cross: %s has %zu values, %s has %zu; render both again\n", argv[1],
            a.size(), argv[2], b.size());
        return 1;
    }
    double largest = 0.0;
    std::size_t where = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Bit patterns, so a +0 against a -0 counts as a difference.
        std::uint32_t bitsA;
        std::uint32_t bitsB;
        std::memcpy(&bitsA, &a[i], sizeof bitsA);
        std::memcpy(&bitsB, &b[i], sizeof bitsB);
        if (bitsA == bitsB || (std::isnan(a[i]) && std::isnan(b[i])))
            continue;
        ++differing;
        const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        if (!(d <= largest)) {
            largest = d;
            where = i;
        }
    }
    std::printf("cross: %zu values, %zu differ, largest difference %.3g%s\n", a.size(), differing,
        largest, differing == 0 ? " (bit-identical)" : "");
    if (differing != 0) {
        std::fprintf(stderr,
            "cross: value %zu differs by %.3g; the targets must agree bit for bit\n", where,
            largest);
        return 1;
    }
    return 0;
}
