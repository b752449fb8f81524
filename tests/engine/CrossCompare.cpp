// Compares two renders of the cross-target scenario sample by sample and
// fails when any value differs by more than the allowed tolerance.
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double tolerance = 1e-6;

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

}  // namespace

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
        std::fprintf(stderr, "cross: %s has %zu values, %s has %zu; render both again\n", argv[1], a.size(),
                     argv[2], b.size());
        return 1;
    }
    double largest = 0.0;
    std::size_t where = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))
            continue;
        ++differing;
        const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        if (!(d <= largest)) {
            largest = d;
            where = i;
        }
    }
    std::printf("cross: %zu values, %zu differ, largest difference %.3g%s\n", a.size(), differing, largest,
                differing == 0 ? " (bit-identical)" : "");
    if (!(largest <= tolerance)) {
        std::fprintf(stderr, "cross: value %zu differs by %.3g, more than %.0e\n", where, largest, tolerance);
        return 1;
    }
    return 0;
}
