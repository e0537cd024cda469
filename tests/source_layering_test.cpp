// The native sources' layering: the shell carries calls and requests and knows no subsystem (the
// program's entry puts them together), a subsystem knows no other subsystem and reaches the shell
// only through its own registry entries, and the OS layer under them all knows none of them. An
// include is followed through the headers it names, so a shell header that pulls a subsystem's
// in counts against every file that includes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSources = fs::path(TOVRIN_SOURCE_DIR) / "src";

// The project headers `file` names with #include "…", as paths below src/.
std::vector<std::string> includes_of(const fs::path& file) {
  std::vector<std::string> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '#') continue;
    auto at = line.find_first_not_of(" \t", first + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    const auto open = line.find('"', at + 7);
    const auto close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    found.push_back(line.substr(open + 1, close - open - 1));
  }
  return found;
}

// Every project header `file` reaches, directly or through other project headers, each with the
// chain that leads to it ("a.hpp <- b.hpp").
void reachable(const fs::path& file, const std::string& via, std::set<std::string>& seen,
               std::vector<std::pair<std::string, std::string>>& out) {
  for (const std::string& header : includes_of(file)) {
    if (!fs::exists(kSources / header) || !seen.insert(header).second) continue;
    const std::string chain = via.empty() ? header : header + " <- " + via;
    out.emplace_back(header, chain);
    reachable(kSources / header, chain, seen, out);
  }
}

struct LayerCase {
  const char* folder;                  // below src/, searched with its subfolders
  std::vector<std::string> exempt;     // files below src/ that may put the layers together
  std::vector<std::string> forbidden;  // folders below src/ whose headers the layer may not reach
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.folder; }

class SourceLayering : public testing::TestWithParam<LayerCase> {};

TEST_P(SourceLayering, ReachesNoHeaderOfTheLayersItMayNotKnow) {
  const LayerCase& c = GetParam();
  std::vector<std::string> faults;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSources / c.folder)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    const std::string name = entry.path().lexically_relative(kSources).string();
    if (std::find(c.exempt.begin(), c.exempt.end(), name) != c.exempt.end()) continue;
    ++files;
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> headers;
    reachable(entry.path(), "", seen, headers);
    for (const auto& [header, chain] : headers) {
      for (const std::string& folder : c.forbidden) {
        if (header.starts_with(folder + "/")) faults.push_back(name + ": " + chain);
      }
    }
  }
  EXPECT_GT(files, 0) << "no sources under src/" << c.folder;
  EXPECT_EQ(faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Layers, SourceLayering,
    testing::Values(LayerCase{"shell", {"shell/main.cpp"}, {"catalogue", "embedding", "updater"}},
                    LayerCase{"catalogue", {"catalogue/commands.cpp"}, {"shell", "embedding", "updater"}},
                    LayerCase{"embedding", {"embedding/commands.cpp"}, {"shell", "catalogue", "updater"}},
                    LayerCase{"updater", {"updater/commands.cpp"}, {"shell", "catalogue", "embedding"}},
                    LayerCase{"platform", {}, {"shell", "catalogue", "embedding", "updater"}}),
    [](const testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.folder); });

}  // namespace
