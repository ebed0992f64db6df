#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "globalization.h"

namespace {

TEST(Globalization, FactoryGivesTheObjectOfEachCodeAndZhCnOtherwise) {
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {{"zh_cn", "zh_cn"}, {"zh_tw", "zh_tw"}, {"en_us", "en_us"},
                 {"fr_fr", "zh_cn"}, {"", "zh_cn"},      {nullptr, "zh_cn"},
                 {"EN_US", "zh_cn"}};
    for (const auto& c : cases) {
        std::unique_ptr<CGlobalization> g(CreateGlobalization(c.code));
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->GetLanguageCode(), c.expected) << (c.code ? c.code : "(null)");
    }
    EXPECT_TRUE(IsKnownLanguageCode("zh_tw"));
    EXPECT_FALSE(IsKnownLanguageCode("zh"));
    EXPECT_FALSE(IsKnownLanguageCode(nullptr));
}

TEST(Globalization, EveryLanguageHasEveryTextAndLanguagesDiffer) {
    std::unique_ptr<CGlobalization> langs[] = {std::unique_ptr<CGlobalization>(new CLocalization_zh_cn),
                                               std::unique_ptr<CGlobalization>(new CLocalization_zh_tw),
                                               std::unique_ptr<CGlobalization>(new CLocalization_en_us)};
    for (auto& g : langs) {
        const std::wstring texts[] = {
            g->Hubstage_SetPendingLocalizationText_1(),  g->Hubstage_SetPendingLocalizationText_2(),
            g->Hubstage_SetPendingLocalizationText_3(),  g->Hubstage_SetPendingLocalizationText_4(),
            g->Hubstage_SetPendingLocalizationText_5(),  g->Hubstage_SetPendingLocalizationText_6(),
            g->Hubstage_SetPendingLocalizationText_7(),  g->Hubstage_SetPendingLocalizationText_8(),
            g->Hubstage_SetPendingLocalizationText_9(),  g->Hubstage_SetPendingLocalizationText_10(),
            g->Hubstage_SetPendingLocalizationText_11(), g->Hubstage_OpenMain_1(),
            g->Hubstage_WinMain_1()};
        for (const auto& t : texts) {
            EXPECT_FALSE(t.empty()) << g->GetLanguageCode();
            EXPECT_EQ(t.find(L'%'), std::wstring::npos) << "texts are never formats";
        }
    }
    EXPECT_NE(langs[0]->Hubstage_SetPendingLocalizationText_1(), langs[2]->Hubstage_SetPendingLocalizationText_1());
    EXPECT_NE(langs[0]->Hubstage_SetPendingLocalizationText_1(), langs[1]->Hubstage_SetPendingLocalizationText_1());
}

}  // namespace
