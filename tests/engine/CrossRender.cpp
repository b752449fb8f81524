// Renders the cross-target scenario to a raw file of native floats: both
// output channels, then the meter readings after every block.
#include <cstdio>

#include "Scenarios.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.raw\n", argv[0]);
        return 2;
    }
    const scenarios::Render r = scenarios::render(scenarios::crossScenario());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = true;
    for (const std::vector<float>* part : {&r.left, &r.right, &r.meters})
        ok = ok && std::fwrite(part->data(), sizeof(float), part->size(), f) == part->size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu frames, hash %016llx\n", argv[1], r.left.size(),
                static_cast<unsigned long long>(scenarios::hash(r)));
    return 0;
}
