// A seeded organisation for the organisation service of the test server
// (mod_vantro_org.lua): units, departments to depth 4, levels with group
// levels, people with Main, Second and Concurrent posts, unit and
// address-book privileges, photos and CJK names with "'" and "\" (or,
// for the demo, readable names). The tests keep the records for their
// assertions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orgtest {

constexpr const char* kGroupRoot = "-1730833917365171641";

struct Node {
    std::string id, name, type, path, unit;  // unit: the node's unit (itself for a unit)
    int sort = 0, levelScope = 2, memberCount = 0, internal = 1;
    std::string use;  // "no": removed
};

struct Level {
    std::string id, name, account, level, group;  // group: the group level's id
    int sort = 0;
    std::string use;
};

struct Member {
    std::string jid, memberId, name, unit, dept, level, post, postType, photo, internal = "1", acc;
    // The name spelled out and its initials, as a directory keeps them for
    // the search (a Chinese name in pinyin).
    std::string spelling = "zhangsan", abbreviation = "zs";
    // The names of the unit, department, level and post the member line
    // carries: placeholders, or with readable names the real ones.
    std::string unitName = "单位", deptName = "部门", levelName = "级别", postName = "岗位";
    int sort = 0;
    std::string use;
};

struct UnitPri {
    std::string unit, fType = "0", sType = "0", tType;
};

struct AddrPriv {
    std::string unit, purview, purviewValue, secretInfo, secretSelect, secretValue;
};

struct Spec {
    uint32_t seed = 7;
    int units = 3;          // besides the group root
    int departments = 30;   // in all
    int people = 300;       // distinct people
    int maxDepth = 4;       // department levels below a unit
    int levels = 7;         // per unit
    int secondPercent = 8;  // people with a second post
    std::string user = "alice";
    std::string domain = "localhost";
    // Names as a real company has them (Chinese and Latin people, named
    // units and departments, logins of letters) in place of the escaping
    // names above; the first person is still user.
    bool readable = false;
};

class Org {
public:
    static Org Generate(const Spec& spec);

    std::vector<Node> nodes;  // the group root first, then units, then departments
    std::vector<Level> levels;
    std::vector<Member> members;  // the user's rows first
    std::vector<UnitPri> unitPris;
    std::vector<AddrPriv> addrPrivs;
    std::string serverdb = "db-1";
    std::string servertype = "account";
    std::string user;

    // The whole organisation as the service loads it.
    bool Write(const std::string& path) const;
    // Lines of single records (for change files).
    static std::string NodeLine(const Node& n);
    static std::string LevelLine(const Level& l);
    static std::string MemberLine(const Member& m);
    std::string OwnLine(const Member& m) const;
    static std::string UnitPriLine(const UnitPri& p);
    static std::string AddrPrivLine(const AddrPriv& p);

    // Look-ups.
    const Node* FindNode(const std::string& id) const;
    std::vector<const Node*> Units() const;        // without the group root
    std::vector<const Node*> Departments() const;
    std::vector<const Member*> MembersOf(const std::string& dept) const;
    size_t PeopleCount() const;
};

// Writes lines to a file; false on failure.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace orgtest
