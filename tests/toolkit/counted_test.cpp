#include "SelfToolkit.h"

#include <gtest/gtest.h>
#include <future>
#include <list>

using namespace SELF_TOOLKIT;

namespace {

struct Record : CBaseRef {
    explicit Record(int* deaths) : deaths(deaths) {}
    ~Record() { ++*deaths; }
    int* deaths;
    int value = 0;
};

TEST(CountedTest, NeverWrappedRecordKeepsCountZero) {
    int deaths = 0;
    Record* r = new Record(&deaths);
    EXPECT_EQ(r->m_ref.Value(), 0);
    delete r;
    EXPECT_EQ(deaths, 1);
}

TEST(CountedTest, DestroyedExactlyOnceAcrossCopiesAndLists) {
    int deaths = 0;
    std::list<CAutoPtr<Record>> list;
    {
        CAutoPtr<Record> p(new Record(&deaths));
        EXPECT_EQ(p->m_ref.Value(), 1);
        list.push_back(p);
        list.push_back(p);
        EXPECT_EQ(p->m_ref.Value(), 3);
    }
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(list.front()->m_ref.Value(), 2);
    list.clear();
    EXPECT_EQ(deaths, 1);
}

TEST(CountedTest, AssignmentRules) {
    int deaths = 0;
    CAutoPtr<Record> a(new Record(&deaths));
    CAutoPtr<Record>& alias = a;
    a = alias;  // self-assignment
    EXPECT_EQ(a->m_ref.Value(), 1);

    CAutoPtr<Record> b(a);
    b = a;  // same object: count unchanged
    EXPECT_EQ(a->m_ref.Value(), 2);

    a = new Record(&deaths);  // a new object ends with the count 1
    EXPECT_EQ(a->m_ref.Value(), 1);
    EXPECT_EQ(b->m_ref.Value(), 1);
    EXPECT_EQ(deaths, 0);

    b = a;  // b held the last reference to the first record
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(a->m_ref.Value(), 2);

    CAutoPtr<Record> empty;
    empty = CAutoPtr<Record>();  // releasing an empty pointer does nothing
    EXPECT_FALSE(empty);
}

TEST(CountedTest, AssigningFromAMemberOfTheHeldObjectIsSafe) {
    // The right-hand pointer lives inside the object that the assignment releases.
    struct Node : CBaseRef {
        CAutoPtr<Node> next;
    };
    CAutoPtr<Node> head(new Node);
    head->next = new Node;
    head = head->next;
    EXPECT_EQ(head->m_ref.Value(), 1);
    EXPECT_FALSE(head->next);
}

TEST(CountedTest, RecordCopyStartsAtZero) {
    int deaths = 0;
    CAutoPtr<Record> p(new Record(&deaths));
    p->value = 7;
    Record copy(*p);
    EXPECT_EQ(copy.value, 7);
    EXPECT_EQ(copy.m_ref.Value(), 0);
}

TEST(CountedTest, LockIsReentrantAndSharedSectionDiesWithLastHolder) {
    CLockObj lock;
    {
        CMyAutoLock outer(&lock);
        CMyAutoLock inner(&lock);  // same thread: does not block
    }
    auto* copy = new CLockObj(lock);
    {
        CMyAutoLock l(copy);
        EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryEnter(); }).get())
            << "copies share one section";
    }
    delete copy;  // the section stays for the remaining holder
    CMyAutoLock again(&lock);
}

}  // namespace
