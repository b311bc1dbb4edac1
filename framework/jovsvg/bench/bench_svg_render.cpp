// Rendering throughput against rsvg-convert (librsvg, one thread), what users
// convert SVGs with: the Adwaita scalable icons at 64 and 1024 pixels and a
// generated document of 5,000 paths at 4096 x 4096. rsvg-convert runs as a
// process per file writing a PNG, so its figures include start-up and the
// PNG encoding, as a user sees them.
#include "jovsvg/svg.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

const std::vector<std::string> &icons()
{
    static std::vector<std::string> files = [] {
        std::vector<std::string> out;
        std::string root = "/usr/share/icons/Adwaita/scalable";
        if (DIR *top = opendir(root.c_str())) {
            while (dirent *c = readdir(top)) {
                if (c->d_name[0] == '.')
                    continue;
                std::string dir = root + "/" + c->d_name;
                if (DIR *sub = opendir(dir.c_str())) {
                    while (dirent *e = readdir(sub))
                        if (strstr(e->d_name, ".svg"))
                            out.push_back(dir + "/" + e->d_name);
                    closedir(sub);
                }
            }
            closedir(top);
        }
        return out;
    }();
    return files;
}

const std::string &largeDocumentPath()
{
    static std::string path = [] {
        std::string p = "/tmp/jovsvg-bench-5000.svg";
        FILE *f = fopen(p.c_str(), "wb");
        fprintf(f, "<svg xmlns='http://www.w3.org/2000/svg' width='4096' height='4096'>");
        srand(1);
        for (int i = 0; i < 5000; i++) {
            int x = rand() % 4000, y = rand() % 4000;
            fprintf(f, "<path d='M%d %d c40 -60 80 60 120 0 s40 80 0 100 z' fill='#%06x' "
                       "stroke='#000' stroke-width='2'/>",
                    x, y, rand() & 0xffffff);
        }
        fprintf(f, "</svg>");
        fclose(f);
        return p;
    }();
    return path;
}

void renderOurs(const std::string &text, int size)
{
    JovSVG *d = JovSVG_create();
    if (JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0)
        JovSVG_rasterize(d, nullptr, nullptr, 0, 0, JovSVG_getWidth(d), JovSVG_getHeight(d), 0,
                         size, size);
    JovSVG_release(d);
}

void renderRsvg(const std::string &path, int size)
{
    std::string cmd = "rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) +
                      " -o /tmp/jovsvg-bench-out.png '" + path + "' 2>/dev/null";
    benchmark::DoNotOptimize(system(cmd.c_str()));
}

void BM_Icons_Jovsvg(benchmark::State &state)
{
    std::vector<std::string> texts;
    for (const std::string &p : icons())
        texts.push_back(readFile(p));
    for (auto _ : state)
        for (const std::string &t : texts)
            renderOurs(t, (int)state.range(0));
    state.SetItemsProcessed(state.iterations() * (int64_t)texts.size());
}

void BM_Icons_Rsvg(benchmark::State &state)
{
    for (auto _ : state)
        for (const std::string &p : icons())
            renderRsvg(p, (int)state.range(0));
    state.SetItemsProcessed(state.iterations() * (int64_t)icons().size());
}

void BM_Large_Jovsvg(benchmark::State &state)
{
    std::string text = readFile(largeDocumentPath());
    for (auto _ : state)
        renderOurs(text, 4096);
}

void BM_Large_Rsvg(benchmark::State &state)
{
    for (auto _ : state)
        renderRsvg(largeDocumentPath(), 4096);
}

} // namespace

BENCHMARK(BM_Icons_Jovsvg)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Icons_Rsvg)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Large_Jovsvg)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Large_Rsvg)->Unit(benchmark::kMillisecond)->Iterations(1);
