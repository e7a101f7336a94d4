// The cgroup CPU quota. The process's groups come from /proc/self/cgroup, where each
// hierarchy's group is mounted from /proc/self/mountinfo (the usual /sys/fs/cgroup places when
// it names none), and the quota of every group from the process's own up to the mount point
// counts: a container's limit is often set on a parent of the group the process runs in.
#include "platform/concurrency/cpu_limit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace vexactl::platform {
namespace {

// A hierarchy's mount: where it is mounted and which of its groups the mount shows as its top.
struct cgroupMount {
  std::string point;
  std::string root = "/";
};

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  s = trimmed(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// CPUs from a quota and its period, rounded up; nothing for no quota or nonsense.
std::optional<unsigned> cpusOf(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  std::int64_t cpus = (quota + period - 1) / period;
  return static_cast<unsigned>(std::clamp<std::int64_t>(cpus, 1, 1 << 20));
}

// v2: "QUOTA PERIOD" or "max PERIOD".
std::optional<unsigned> v2Limit(const std::string& dir) {
  auto text = readSmallFile(dir + "/cpu.max");
  if (!text) return std::nullopt;
  auto words = split(trimmed(*text), ' ');
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  auto quota = parseInt(words[0]);
  auto period = parseInt(words[1]);
  if (!quota || !period) return std::nullopt;
  return cpusOf(*quota, *period);
}

// v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
std::optional<unsigned> v1Limit(const std::string& dir) {
  auto quotaText = readSmallFile(dir + "/cpu.cfs_quota_us");
  if (!quotaText) return std::nullopt;
  auto quota = parseInt(*quotaText);
  if (!quota || *quota < 0) return std::nullopt;
  auto periodText = readSmallFile(dir + "/cpu.cfs_period_us");
  if (!periodText) return std::nullopt;
  auto period = parseInt(*periodText);
  if (!period) return std::nullopt;
  return cpusOf(*quota, *period);
}

// The smallest limit of the group `path` of the hierarchy mounted as `mount` and of its
// parents up to the mount's top.
std::optional<unsigned> limitUp(const std::string& root, const cgroupMount& mount,
                                std::string_view path,
                                std::optional<unsigned> (*limitOf)(const std::string&)) {
  // The mount shows the groups below its own root; a path outside it (seen from another
  // cgroup namespace) is taken as relative to the mount.
  std::string_view mountRoot = mount.root == "/" ? std::string_view() : mount.root;
  if (!mountRoot.empty() && path.starts_with(mountRoot) &&
      (path.size() == mountRoot.size() || path[mountRoot.size()] == '/')) {
    path.remove_prefix(mountRoot.size());
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string base = root;
  while (base.ends_with('/')) base.pop_back();
  base += mount.point;
  while (base.ends_with('/') && base.size() > 1) base.pop_back();
  std::optional<unsigned> best;
  while (true) {
    if (auto l = limitOf(base + std::string(path))) best = best ? std::min(*best, *l) : *l;
    if (path.empty()) return best;
    std::size_t slash = path.rfind('/');
    path = path.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

bool hasWord(std::string_view list, std::string_view word) {
  for (auto w : split(list, ',')) {
    if (w == word) return true;
  }
  return false;
}

// The cgroup mounts of mountinfo: the v2 one, and the v1 one that carries the cpu controller.
// A line: ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS.
void findMounts(std::string_view mountinfo, std::optional<cgroupMount>& v2,
                std::optional<cgroupMount>& v1) {
  for (auto line : split(mountinfo, '\n')) {
    auto fields = split(line, ' ');
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 2) continue;
    std::string_view type = dash[1];
    cgroupMount m{std::string(fields[4]), std::string(fields[3])};
    if (type == "cgroup2" && !v2) {
      v2 = m;
    } else if (type == "cgroup" && !v1 && fields.end() - dash >= 4 && hasWord(dash[3], "cpu")) {
      v1 = m;
    }
  }
}

}  // namespace

std::optional<unsigned> cgroupCPULimit(const std::string& root) {
  std::string base = root;
  while (base.ends_with('/')) base.pop_back();
  auto groups = readSmallFile(base + "/proc/self/cgroup");
  if (!groups) return std::nullopt;
  std::optional<cgroupMount> v2Mount;
  std::optional<cgroupMount> v1Mount;
  if (auto mountinfo = readSmallFile(base + "/proc/self/mountinfo")) {
    findMounts(*mountinfo, v2Mount, v1Mount);
  }
  std::optional<unsigned> best;
  auto take = [&best](std::optional<unsigned> l) {
    if (l) best = best ? std::min(*best, *l) : *l;
  };
  // A line: HIERARCHY-ID:CONTROLLERS:PATH; v2's has ID 0 and no controllers.
  for (auto line : split(*groups, '\n')) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      take(limitUp(base, v2Mount.value_or(cgroupMount{"/sys/fs/cgroup"}), path, v2Limit));
    } else if (hasWord(controllers, "cpu")) {
      take(limitUp(base, v1Mount.value_or(cgroupMount{"/sys/fs/cgroup/cpu"}), path, v1Limit));
    }
  }
  return best;
}

}  // namespace vexactl::platform
