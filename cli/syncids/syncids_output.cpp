// The sync-ids exchange as JSON members: the tests with an id, the tests without one and the
// orphaned ids, for scripts that would otherwise read the diff's lines.
#include "cli/syncids/syncids.h"

namespace vexactl {

void syncOutputFields(const std::vector<syncItem>& items,
                      const std::map<std::string, syncMapEntry>& map,
                      const std::vector<orphanEntry>& orphans, platform::OrderedJson& fields) {
  using platform::OrderedJson;
  OrderedJson assigned = OrderedJson::array();
  OrderedJson missing = OrderedJson::array();
  for (const auto& it : items) {
    std::string key = it.key();
    OrderedJson test = OrderedJson::object();
    test["name"] = it.Name;
    test["key"] = key;
    test["file"] = it.Rel.str();
    test["line"] = it.Line;
    auto e = map.find(key);
    if (e != map.end() && !e->second.AssignedID.empty()) {
      test["id"] = e->second.AssignedID;
      test["autotestId"] = e->second.AutotestID;
      test["created"] = e->second.Created;
      assigned.push_back(std::move(test));
    } else {
      missing.push_back(std::move(test));
    }
  }
  OrderedJson orphaned = OrderedJson::array();
  for (const auto& o : orphans) {
    orphaned.push_back(
        {{"name", o.Name},
         {"externalId", o.ExternalID.empty() ? OrderedJson() : OrderedJson(o.ExternalID)},
         {"autotestId", o.AutotestID}});
  }
  fields["assigned"] = std::move(assigned);
  fields["withoutId"] = std::move(missing);
  fields["orphans"] = std::move(orphaned);
}

}  // namespace vexactl
