/*
 * Builds an organisation from a seed and writes it as tab-separated key=value records, one to a
 * line, each opening with a short tag. Generate works in dependency order: units, then departments
 * below them, then member rows that point at departments by id, then head counts and privileges. A
 * person is one or two member rows with the same jid, one row for each post. Write sends the
 * vectors through the line functions, which also serve for single records. The look-ups scan the
 * same vectors and return pointers that hold only until those vectors change.
 */
#include "OrgGenerator.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace orgtest {

namespace {

// One path segment, always four digits for n from 0 up: 12 gives "0012". The depth checks in
// Generate divide the path length by 4, so the width must stay fixed. Numbers wrap at 10000, so
// sibling paths are distinct only up to 9999.
std::string Path4(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04d", n % 10000);
    return buffer;
}

// The value goes out as it is, with quotes, backslashes and ampersands unescaped. A tab or line
// break in a value would read as the end of its field or record.
std::string Kv(const char* key, const std::string& value) { return std::string("\t") + key + "=" + value; }

// Readable people: a login and a name; past the end of the list the logins
// get a number and the names repeat, as in a large company.
struct Person {
    const char* login;
    const char* name;
};
const Person kPeople[] = {
    {"alice", "Alice Martin"}, {"zhangwei", "张伟"},      {"wangfang", "王芳"},      {"lina", "李娜"},
    {"liuyang", "刘洋"},      {"chenjing", "陈静"},      {"david", "David Brown"}, {"yangfan", "杨帆"},
    {"zhaolei", "赵磊"},      {"huangmin", "黄敏"},      {"emma", "Emma Schulz"},  {"zhoujie", "周杰"},
    {"wuting", "吴婷"},       {"xuqiang", "徐强"},       {"sunli", "孙丽"},        {"frank", "Frank Weber"},
    {"machao", "马超"},       {"zhulin", "朱琳"},        {"hubin", "胡斌"},        {"guojing", "郭晶"},
    {"grace", "Grace Lee"},   {"heyong", "何勇"},        {"gaofeng", "高峰"},      {"linxin", "林欣"},
    {"luojun", "罗军"},       {"henry", "Henry Wilson"}, {"zhengjie", "郑洁"},     {"liangyu", "梁宇"},
    {"xiejuan", "谢娟"},      {"songtao", "宋涛"},       {"isabel", "Isabel Costa"}, {"tangxue", "唐雪"},
    {"xupeng", "许鹏"},       {"hanmei", "韩梅"},        {"fenggang", "冯刚"},     {"jack", "Jack Turner"},
    {"dengli", "邓莉"},       {"caoyang", "曹阳"},       {"pengbo", "彭博"},       {"zenghui", "曾慧"},
    {"karen", "Karen Smith"}, {"xiaoming", "肖明"},      {"tianjing", "田静"},     {"dongliang", "董亮"},
    {"panwen", "潘雯"},       {"lucas", "Lucas Moreau"}, {"yuanhao", "袁浩"},      {"jianghua", "蒋华"},
    {"caili", "蔡丽"},        {"nora", "Nora Jensen"},
};
const char* const kUnitNames[] = {"总部", "华东分公司", "Europe Office", "华南分公司", "North America Office"};
const char* const kDepartmentNames[] = {"研发部", "市场部", "财务部",  "人事部",     "Sales",    "销售部",
                                        "行政部", "客服部", "Support", "采购部",     "法务部",   "Design",
                                        "质量部", "运维部", "培训部",  "Operations", "产品部",   "测试部"};

// Readable post names of "p1" to "p5".
const char* const kPostNames[] = {"经理", "工程师", "Designer", "主管", "Accountant"};

// The caller picks base by index % count; this adds the round, starting with 2. With 5 unit names,
// index 4 keeps its plain name and index 5 takes the first name again with "2" after it.
std::string Numbered(const char* base, size_t index, size_t count) {
    return index < count ? std::string(base) : std::string(base) + std::to_string(index / count + 1);
}

// The surnames of the readable people, in pinyin.
const char* const kSurnames[] = {"zhang", "wang", "li",   "liu",   "chen",  "yang", "zhao", "huang", "zhou", "wu",
                                 "xu",    "sun",  "ma",   "zhu",   "hu",    "guo",  "he",   "gao",   "lin",  "luo",
                                 "zheng", "liang", "xie", "song",  "tang",  "han",  "feng", "deng",  "cao",  "peng",
                                 "zeng",  "xiao", "tian", "dong",  "pan",   "yuan", "jiang", "cai"};

// A readable person's name spelled out and its initials: a Latin name's
// words in lower case, or the pinyin login split after its surname.
void SpellName(const Person& person, std::string* spelling, std::string* abbreviation) {
    spelling->clear();
    abbreviation->clear();
    const std::string name = person.name;
    // In UTF-8 a byte below 0x80 is plain ASCII, so the first byte tells the two kinds of name
    // apart. The cast matters where char is signed, as a Chinese lead byte would be negative there
    // and pass the test.
    const bool latin = !name.empty() && static_cast<unsigned char>(name[0]) < 0x80;
    if (latin) {
        bool wordStart = true;
        for (char c : name) {
            if (c == ' ') {
                wordStart = true;
                continue;
            }
            // "Alice Martin" ends up as "alicemartin" with the initials "am".
            char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
            spelling->push_back(lower);
            if (wordStart) abbreviation->push_back(lower);
            wordStart = false;
        }
        return;
    }
    *spelling = person.login;
    size_t surname = 0;
    // The longest surname that starts the login wins, whatever the order of the list. "huangmin"
    // matches both "hu" and "huang"; taking 5 letters makes the second initial the "m" of "min",
    // so the result is "hm".
    for (const char* s : kSurnames) {
        const size_t n = std::strlen(s);
        if (n > surname && spelling->compare(0, n, s) == 0) surname = n;
    }
    abbreviation->push_back((*spelling)[0]);
    // A login with no listed surname, or with nothing after it, gets a single initial.
    if (surname > 0 && surname < spelling->size()) abbreviation->push_back((*spelling)[surname]);
}

// The login of person p (p > 0; the first person is spec.user).
std::string MemberId(const Spec& spec, int p) {
    // Plain ids are "m1", "m2" and so on. Readable ones run through the 50 people: 1 is
    // "zhangwei", 50 is "alice2" and 51 is "zhangwei2".
    if (!spec.readable) return "m" + std::to_string(p);
    return Numbered(kPeople[size_t(p) % std::size(kPeople)].login, size_t(p), std::size(kPeople));
}

}  // namespace

// Needs at least one unit if there are departments, and at least one department and one level if
// there are people, because the draws and the modulo below divide by these counts.
Org Org::Generate(const Spec& spec) {
    Org org;
    org.user = spec.user;
    std::mt19937 rng(spec.seed);
    // The standard fixes the output of mt19937, and a plain modulo gives the same numbers with
    // every library, which the standard distributions don't promise. Each call uses up one number,
    // so adding, dropping or moving a call changes everything drawn after it for the same seed. n
    // must be above zero.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

    Node root;
    root.id = kGroupRoot;
    root.name = "集团";
    root.type = "Account";
    root.path = "0000";
    root.unit = kGroupRoot;
    root.levelScope = -1;
    org.nodes.push_back(root);
    for (int g = 1; g <= spec.levels; ++g) {
        Level l;
        l.id = "g" + std::to_string(g);
        l.name = "集团级别" + std::to_string(g);
        l.account = kGroupRoot;
        l.level = std::to_string(g);
        l.sort = g;
        org.levels.push_back(l);
    }

    // Positions in org.nodes, not pointers, because the vector still grows and may move its
    // elements.
    std::vector<size_t> unitIndex;
    for (int u = 1; u <= spec.units; ++u) {
        Node n;
        n.id = "u" + std::to_string(u);
        n.name = spec.readable ? Numbered(kUnitNames[(u - 1) % std::size(kUnitNames)], size_t(u - 1), std::size(kUnitNames))
                               : "单位'" + std::to_string(u) + "\\";
        n.type = "Account";
        n.path = Path4(u);
        n.unit = n.id;
        n.sort = u;
        n.levelScope = u == 1 ? -1 : 2;
        unitIndex.push_back(org.nodes.size());
        org.nodes.push_back(n);
        for (int k = 1; k <= spec.levels; ++k) {
            Level l;
            l.id = n.id + "_l" + std::to_string(k);
            l.name = "级别" + std::to_string(k);
            l.account = n.id;
            l.level = std::to_string(k);
            // Ties a unit's level to the group level of the same number made above, so "u2_l3"
            // belongs to "g3".
            l.group = "g" + std::to_string(k);
            l.sort = k;
            org.levels.push_back(l);
        }
    }
    // Departments: spread over the units, each below a random node of its
    // unit that is not yet at the deepest level.
    std::vector<std::vector<size_t>> perUnit(spec.units);
    // Indexed by position in org.nodes, like unitIndex, and counts the direct children of each
    // node.
    std::vector<int> childCount(spec.units + spec.departments + 2, 0);
    for (int d = 0; d < spec.departments; ++d) {
        int u = d % spec.units;
        // This reference may dangle once org.nodes grows, so its last use has to come before the
        // push_back at the end of the loop.
        const Node& unit = org.nodes[unitIndex[u]];
        // The unit itself can always be the parent. A unit's path has one segment and a department
        // at depth k has k + 1, so with maxDepth 4 a department at depth 3 (4 segments) may still
        // take children and one at depth 4 (5 segments) may not.
        std::vector<size_t> parents{unitIndex[u]};
        for (size_t i : perUnit[u])
            if (static_cast<int>(org.nodes[i].path.size() / 4) <= spec.maxDepth) parents.push_back(i);
        size_t parent = parents[pick(static_cast<int>(parents.size()))];
        if (org.nodes[parent].path.size() / 4 > static_cast<size_t>(spec.maxDepth)) parent = unitIndex[u];
        Node n;
        n.id = "d" + std::to_string(d + 1);
        n.name = spec.readable ? Numbered(kDepartmentNames[size_t(d) % std::size(kDepartmentNames)], size_t(d),
                                          std::size(kDepartmentNames))
                               : "部门'" + std::to_string(d + 1) + "\\";
        n.type = "Department";
        // Children count from 1 and extend the parent's path: the second child of "0001" gets
        // "00010002".
        n.path = org.nodes[parent].path + Path4(++childCount[parent]);
        n.unit = unit.id;
        n.sort = d + 1;
        perUnit[u].push_back(org.nodes.size());
        org.nodes.push_back(n);
    }

    std::vector<size_t> depts;
    for (size_t i = 0; i < org.nodes.size(); ++i)
        if (org.nodes[i].type == "Department") depts.push_back(i);
    for (int p = 0; p < spec.people; ++p) {
        Member m;
        bool self = p == 0;
        m.memberId = self ? spec.user : MemberId(spec, p);
        m.jid = m.memberId + "@" + spec.domain;
        m.name = !spec.readable ? "张'三\\" + std::to_string(p) : kPeople[size_t(p) % std::size(kPeople)].name;
        if (spec.readable) SpellName(kPeople[size_t(p) % std::size(kPeople)], &m.spelling, &m.abbreviation);
        // The user always lands in the first department, without a draw. org.nodes no longer grows
        // from here on, so references into it stay good.
        const Node& dept = org.nodes[depts[self ? 0 : pick(static_cast<int>(depts.size()))]];
        m.dept = dept.id;
        m.unit = dept.unit;
        int level = 1 + pick(spec.levels);
        // The user's level is fixed at 3, though a number was still drawn for it. That id names an
        // existing level only if spec.levels is at least 3.
        m.level = m.unit + "_l" + std::to_string(self ? 3 : level);
        const int post = pick(5);
        m.post = "p" + std::to_string(1 + post);
        m.postType = "Main";
        if (spec.readable) {
            // Never null, as the id was copied from a department whose unit is in org.nodes.
            m.unitName = org.FindNode(m.unit)->name;
            m.deptName = dept.name;
            m.levelName = "级别" + std::to_string(self ? 3 : level);
            m.postName = kPostNames[post];
        }
        m.photo = p % 3 == 0 ? "x&ph" + std::to_string(p) + ".png" : "";
        m.sort = p;
        org.members.push_back(m);
        if (!self && pick(100) < spec.secondPercent) {
            // The copy keeps jid, id, level number, post and sort; department, unit, level id and
            // post type are replaced. A level 4 person from "u1" with a second post in "u2" gets
            // "u2_l4" there.
            Member second = m;
            const Node& other = org.nodes[depts[pick(static_cast<int>(depts.size()))]];
            // A draw of the person's own department gives no second row, so the share of people
            // with two posts can fall below secondPercent.
            if (other.id == m.dept) continue;
            second.dept = other.id;
            second.unit = other.unit;
            second.level = other.unit + "_l" + std::to_string(level);
            second.postType = pick(2) ? "Second" : "Concurrent";
            if (spec.readable) {
                second.unitName = org.FindNode(second.unit)->name;
                second.deptName = other.name;
            }
            org.members.push_back(second);
        }
    }
    // Counts member rows, not people, and only those directly in the department: sub-departments
    // are not added up. Units and the group root keep 0.
    for (auto& node : org.nodes)
        if (node.type == "Department")
            for (auto& m : org.members)
                if (m.dept == node.id) ++node.memberCount;

    for (int u = 0; u < spec.units; ++u) {
        UnitPri p;
        p.unit = org.nodes[unitIndex[u]].id;
        org.unitPris.push_back(p);
    }
    if (spec.units > 1) {
        AddrPriv a;
        a.unit = org.nodes[unitIndex[1]].id;
        a.purview = "1";
        // The ids are built from numbers without looking at the members, so people 5, 7 and 9
        // exist only if spec.people is at least 10.
        a.purviewValue = MemberId(spec, 5) + "," + MemberId(spec, 7);
        a.secretInfo = "1";
        a.secretSelect = "2";
        a.secretValue = MemberId(spec, 9);
        org.addrPrivs.push_back(a);
    }
    return org;
}

// An empty use is written as "yes", so a record counts as in use unless it says otherwise; levels
// and members follow the same rule.
std::string Org::NodeLine(const Node& n) {
    return "N" + Kv("I", n.id) + Kv("N", n.name) + Kv("T", n.type) + Kv("P", n.path) +
           Kv("W", std::to_string(n.internal)) + Kv("S", std::to_string(n.sort)) + Kv("L", std::to_string(n.levelScope)) +
           Kv("C", std::to_string(n.memberCount)) + Kv("A", n.unit) + Kv("USE", n.use.empty() ? "yes" : n.use);
}

std::string Org::LevelLine(const Level& l) {
    // Group levels have no group of their own and carry the text "null" in IDENTITYTAG.
    return "V" + Kv("ID", l.id) + Kv("NAME", l.name) + Kv("ACCOUNTID", l.account) + Kv("LEVEL", l.level) +
           Kv("SORTID", std::to_string(l.sort)) + Kv("IDENTITYTAG", l.group.empty() ? "null" : l.group) +
           Kv("USE", l.use.empty() ? "yes" : l.use);
}

namespace {
// The fields shared by the M and O records, so that the two can't drift apart. Fields without a
// value are still written, with nothing after the equals sign.
std::string MemberFields(const Member& m) {
    return Kv("J", m.jid) + Kv("I", m.memberId) + Kv("N", m.name) + Kv("A", m.unit) + Kv("D", m.dept) + Kv("L", m.level) +
           Kv("P", m.post) + Kv("AM", m.unitName) + Kv("DM", m.deptName) + Kv("LM", m.levelName) + Kv("PM", m.postName) +
           Kv("PT", m.postType) + Kv("H", m.photo) + Kv("M", "") + Kv("G", "1") + Kv("Y", "1380000") + Kv("T", "010") +
           Kv("E", m.memberId + "@mail") + Kv("W", m.internal) + Kv("S", std::to_string(m.sort)) + Kv("UT", "") +
           Kv("ACC", m.acc) + Kv("PYQ", m.spelling) + Kv("PYJ", m.abbreviation) + Kv("USE", m.use.empty() ? "yes" : m.use);
}
}  // namespace

std::string Org::MemberLine(const Member& m) { return "M" + MemberFields(m); }

std::string Org::OwnLine(const Member& m) const { return "O" + Kv("user", user) + MemberFields(m); }

std::string Org::UnitPriLine(const UnitPri& p) {
    return "UP" + Kv("unit_id", p.unit) + Kv("f_type", p.fType) + Kv("s_type", p.sType) + Kv("t_type", p.tType);
}

std::string Org::AddrPrivLine(const AddrPriv& p) {
    return "AP" + Kv("unitid", p.unit) + Kv("purview", p.purview) + Kv("purviewvalue", p.purviewValue) +
           Kv("secretinfo", p.secretInfo) + Kv("secretselect", p.secretSelect) + Kv("secretvalue", p.secretValue);
}

bool Org::Write(const std::string& path) const {
    // Binary mode keeps "\n" as a single byte on Windows too, and an existing file is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "S" << Kv("serverdbupdatetime", serverdb) << Kv("servertype", servertype) << "\n";
    for (auto& n : nodes) out << NodeLine(n) << "\n";
    for (auto& l : levels) out << LevelLine(l) << "\n";
    for (auto& m : members) {
        out << MemberLine(m) << "\n";
        // Each row of the user is followed at once by an O record with the same fields. The match
        // is on memberId, not on jid.
        if (m.memberId == user) out << OwnLine(m) << "\n";
    }
    for (auto& p : unitPris) out << UnitPriLine(p) << "\n";
    for (auto& p : addrPrivs) out << AddrPrivLine(p) << "\n";
    // A stream that has failed stays failed, so this one check covers all the writes above, and
    // the flush brings out errors still hidden in the buffer.
    return static_cast<bool>(out.flush());
}

// Gives null for an unknown id. Like the other look-ups it ignores use, so a node marked "no" is
// still found.
const Node* Org::FindNode(const std::string& id) const {
    for (auto& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

std::vector<const Node*> Org::Units() const {
    std::vector<const Node*> out;
    for (auto& n : nodes)
        if (n.type == "Account" && n.id != kGroupRoot) out.push_back(&n);
    return out;
}

std::vector<const Node*> Org::Departments() const {
    std::vector<const Node*> out;
    for (auto& n : nodes)
        if (n.type == "Department") out.push_back(&n);
    return out;
}

// Direct members only, in row order. Someone with posts in two departments turns up in the results
// for both.
std::vector<const Member*> Org::MembersOf(const std::string& dept) const {
    std::vector<const Member*> out;
    for (auto& m : members)
        if (m.dept == dept) out.push_back(&m);
    return out;
}

// Second posts repeat the jid, so the set counts each person once where members.size() would count
// rows.
size_t Org::PeopleCount() const {
    std::set<std::string> jids;
    for (auto& m : members) jids.insert(m.jid);
    return jids.size();
}

// The lines come without their line break, which is added here. An empty list leaves an empty file
// and still counts as success.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (auto& line : lines) out << line << "\n";
    return static_cast<bool>(out.flush());
}

}  // namespace orgtest
