// Member photo lookup: missing, small and large photos, the thumbnail found
// again under the same name, the store's thumbnail flag, and locations
// outside the user's photo folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CommonWnd.h"
#include "OADatabase.h"
#include "OrgRecords.h"
#include "imaging.h"

namespace {

// Gives each test a directory tree of its own under /tmp, so a photo or thumbnail left by one test
// cannot satisfy the lookup of another.
class PhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/paneforge-photo-XXXXXX";
        // mkdtemp writes the generated name into the array it is given, so pattern must be a
        // writable array and tmp_ is taken from it afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        setenv("HOME", tmp_.c_str(), 1);
        // The photo folder below lies under this directory, and both variables are set before the
        // store is opened.
        setenv("XDG_DATA_HOME", (tmp_ + "/data").c_str(), 1);
        std::filesystem::create_directories(tmp_ + "/data/Vantro/photo");
        photoDir_ = tmp_ + "/data/Vantro/photo/";
        ASSERT_EQ(LoadOADatabase("alice@example.com", &db_), 0);
    }
    void TearDown() override {
        UnLoadOADatabase(db_);
        std::filesystem::remove_all(tmp_);
    }
    // A real picture of side x side pixels (BMP, 4 bytes a pixel).
    std::string Picture(const std::string& name, uint32_t side) {
        vantro_imaging::Picture pic;
        EXPECT_TRUE(pic.Allocate(side, side));
        // The product wraps at 32 bits and the shift keeps its upper 24, leaving the top byte to
        // 0xFF: pixel 0 is 0xFF000000, pixel 1 is 0xFF9E3779.
        for (uint32_t i = 0; i < pic.pixels.size(); ++i) pic.pixels[i] = 0xFF000000u | (i * 2654435761u >> 8);
        std::string path = photoDir_ + name;
        EXPECT_EQ(vantro_imaging::SaveFile(pic, vantro_imaging::Format::Bmp, 0, path), vantro_imaging::Result::Ok);
        return path;
    }
    std::string Bytes(const std::string& path, size_t n) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // its path is returned.
        std::ofstream(path, std::ios::binary) << std::string(n, 'x');
        return path;
    }
    // Builds the record in memory alone; a test that checks the stored flag must pass it to
    // insertMemberInfo first.
    SELF_TOOLKIT::CAutoPtr<CMemberInfo> Member(const std::string& path, const std::string& flag) {
        SELF_TOOLKIT::CAutoPtr<CMemberInfo> m(new CMemberInfo());
        m->jid = "bob@example.com";
        m->departmentid = "d1";
        m->posttype = "Main";
        m->extend2 = path.empty() ? "" : "file://" + path;
        m->extend6 = flag;
        return m;
    }
    std::string StoredFlag() {
        auto m = db_->selectMemberInfoWithJid("bob@example.com");
        // The marker keeps a missing row apart from a row whose flag is empty.
        return m ? m->extend6 : "<none>";
    }

    std::string tmp_, photoDir_;
    COADatabase* db_ = nullptr;
};

TEST_F(PhotoTest, NoLocalPhoto) {
    EXPECT_EQ(CCommonWnd::GetPhotoPath(nullptr, db_), "");
    auto m = Member("", "");
    EXPECT_EQ(CCommonWnd::GetPhotoPath(m.get(), db_), "");
    m->extend2 = "http://server/photo/bob.png";
    EXPECT_EQ(CCommonWnd::GetPhotoPath(m.get(), db_), "http://server/photo/bob.png");
}

TEST_F(PhotoTest, MissingPhotoByFlag) {
    std::string missing = photoDir_ + "bob.png";
    // With flag "0" the location comes back although no file exists; with "1" or no flag the
    // missing file gives an empty answer.
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(missing, "0").get(), db_), "file://" + missing);
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(missing, "1").get(), db_), "");
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(missing, "").get(), db_), "");
}

TEST_F(PhotoTest, SmallPhotosAreShownAsTheyAre) {
    // 100 * 1024 = 102400 bytes still counts as small, so the limit itself is included.
    auto m = Member(Bytes(photoDir_ + "exact.v1.bmp", 100 * 1024), "");
    db_->insertMemberInfo(m.get());
    EXPECT_EQ(CCommonWnd::GetPhotoPath(m.get(), db_), m->extend2);
    EXPECT_EQ(StoredFlag(), "0");
    EXPECT_FALSE(std::filesystem::exists(photoDir_ + "exact_TN.v1.bmp"));
    // An empty photo shows nothing.
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(Bytes(photoDir_ + "empty.bmp", 0), "").get(), db_), "");
}

TEST_F(PhotoTest, LargePhotoGetsAThumbnailThatIsFoundAgain) {
    std::string photo = Picture("bob.v2.bmp", 200);  // about 156 KB
    auto m = Member(photo, "");
    db_->insertMemberInfo(m.get());
    // The suffix goes before the first dot of the file name, so "bob.v2.bmp" becomes
    // "bob_TN.v2.bmp".
    std::string thumb = photoDir_ + "bob_TN.v2.bmp";
    EXPECT_EQ(CCommonWnd::GetPhotoPath(m.get(), db_), "file://" + thumb);
    EXPECT_TRUE(std::filesystem::exists(thumb));
    EXPECT_EQ(StoredFlag(), "1");
    // The record now says a thumbnail exists: the same name is looked up.
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(photo, "1").get(), db_), "file://" + thumb);
    // Lost thumbnail: made again.
    std::filesystem::remove(thumb);
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(photo, "1").get(), db_), "file://" + thumb);
    EXPECT_TRUE(std::filesystem::exists(thumb));
    // A large file that is no picture gives nothing.
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(Bytes(photoDir_ + "junk.bmp", 101 * 1024), "").get(), db_), "");
}

TEST_F(PhotoTest, LocationsOutsideThePhotoFolderAreNotUsed) {
    std::string outside = Bytes(tmp_ + "/secret.bmp", 10);
    // The second path starts with the photo folder's own text, but its three steps up pass Vantro
    // and data and end at secret.bmp in tmp_.
    for (const std::string& path : {outside, photoDir_ + "../../../secret.bmp"}) {
        EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(path, "0").get(), db_), "") << path;
        EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(path, "").get(), db_), "") << path;
    }
    // The scheme's letters may come in any case; the page would still read the file.
    for (const char* scheme : {"FILE://", "File://"}) {
        auto m = Member(outside, "0");
        // Replaces the location because Member writes the scheme in small letters.
        m->extend2 = scheme + outside;
        EXPECT_EQ(CCommonWnd::GetPhotoPath(m.get(), db_), "") << m->extend2;
    }
    // The link's own name is inside the folder and its target is not, so comparing path text alone
    // would accept it.
    std::filesystem::create_symlink(outside, photoDir_ + "link.bmp");
    EXPECT_EQ(CCommonWnd::GetPhotoPath(Member(photoDir_ + "link.bmp", "0").get(), db_), "");
}

}  // namespace
