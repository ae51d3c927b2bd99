// Strict decoding and dictionary forms of the drive answer models.
#include <gtest/gtest.h>

#include <string>

#include "app/api/KQFile.h"
#include "app/api/KQFileCheckUploadResult.h"
#include "app/api/KQFileFolderSize.h"
#include "app/api/KQFileInfo.h"
#include "app/api/KQFileList.h"
#include "app/api/KQFileListResult.h"
#include "app/api/KQFileMoveResult.h"
#include "app/api/KQFileUploadResult.h"
#include "app/api/KQFolderList.h"
#include "app/api/KQLoginDevice.h"
#include "app/api/ModelCoder.h"
#include "app/api/KQNetworkModel.h"
#include "app/api/KQParallelInitResult.h"
#include "app/api/KQShareLinkModel.h"
#include "app/api/KQStorage.h"
#include "app/api/KQSyncList.h"
#include "app/api/KQUpdateList.h"

using nlohmann::json;
using platform::Value;

namespace {

// Drops the decoded value and the error and keeps only whether decoding succeeded. Each
// instantiation is an ordinary function, so the case table below can hold it as a bool (*)(const
// json&) pointer whatever the model type is; tests that need the error text call
// ModelCoder::decode themselves.
template <class M> bool decodes(const json& j) { return ModelCoder::decode<M>(j).has_value(); }

// One complete entry of updateList. The negative shareNo has to survive decoding here, while the
// share models refuse it; resourceLocation is the key the tests remove or set to null.
json updateDetail() {
    return {{"resourceKey", "rk1"}, {"ownerId", "1001"}, {"shareNo", -4}, {"resourceLocation", 2}, {"resourceNo", 7},
            {"resourceName", "A"}, {"updateDate", 1700000000000}, {"createDate", 1600000000000}};
}

// A complete item without memberShare and linkShare. The first row of the case table shows that
// this form decodes, so a row that changes one key passes or fails because of that key alone.
json listItem() {
    return {{"resourceNo", 1}, {"resourceKey", "rk"}, {"resourcePath", "/a"}, {"resourceType", "file"},
            {"resourceSize", 10}, {"createDate", 1}, {"updateDate", 2}, {"accessDate", 3}, {"folderType", "N"},
            {"resourceLocation", 1}, {"copyright", "N"}, {"childFolderCount", 0}, {"isProtected", false},
            {"virus", "clean"}, {"isThumbnail", false}, {"isUploaded", true}, {"isPasswordLocked", false},
            {"isUrlLink", false}, {"isLocked", false}};
}

// Used on its own and nested in a list item and in a file information, so a change here reaches
// all three, including the test that counts four dictionary keys.
json memberShare() { return {{"shareNo", 3}, {"ownership", "R"}, {"ownerId", "1002"}, {"shareUserCount", 2}}; }

// Leaves out downloadUrl, updateUser and parentKey, which the dictionary test expects to stay
// absent. updateDate is above the 32-bit range and ends in 123 milliseconds, so narrowing it or
// rounding it to seconds would show.
json fileInfo() {
    return {{"resourceKey", "rk9"}, {"resourcePath", "/a.txt"}, {"resourceNo", 9}, {"resourceType", "file"},
            {"fileType", "txt"}, {"resourceSize", 12}, {"createDate", 1}, {"updateDate", 1700000000123},
            {"accessDate", 3}, {"storage", "S"}, {"resourceLocation", 1}, {"copyright", "N"}, {"folderType", "N"},
            {"totalFolderCount", 0}, {"totalFileCount", 0}, {"isLocked", false}, {"isProtected", false},
            {"virus", "clean"}, {"isThumbnail", false}, {"isUploaded", true}, {"isPasswordLocked", false},
            {"isExif", false}};
}

// The times are text in this model, unlike the numbers in fileInfo(). statuses, parentFileName and
// downloadUrl are left out because the dictionary test checks that they do not appear.
json fileModel() {
    return {{"fileId", "f1"}, {"parentFileId", "p1"}, {"domainId", 5}, {"fileName", "n"}, {"fileSize", 0},
            {"fileType", "folder"}, {"childFolderCount", 0}, {"hasComments", false}, {"hasExif", false},
            {"hasThumbnail", false}, {"hasPermission", true}, {"permissionType", "W"}, {"resourceLocation", 1},
            {"createdTime", "2024-01-01T00:00:00Z"}, {"modifiedTime", "2024-01-01T00:00:00Z"}, {"updateUser", "u"},
            {"driveType", "personal"}, {"shared", false}, {"hasLink", false}, {"isRoot", false}, {"storage", "S"}};
}

// Works on its own copy of j, so calls can be nested and a caller's object such as client or
// folder stays as it was. The key is added when it is not there yet, and a nullptr value leaves a
// key holding JSON null, which is a different input from a missing key.
json with(json j, const std::string& key, json v) {
    j[key] = std::move(v);
    return j;
}
// Erasing an absent key changes nothing, so the key has to be spelled as in the object; otherwise
// the test would run on a complete object.
json without(json j, const std::string& key) {
    j.erase(key);
    return j;
}

}  // namespace

TEST(KQAnswerModelTest, ChangeListEntriesAndSignedness) {
    auto page = ModelCoder::decode<KQUpdateList>(
        json{{"count", 2}, {"serverBaseTime", 99}, {"updateList", {without(updateDetail(), "resourceLocation"),
                                                                     with(updateDetail(), "resourceLocation", nullptr)}}});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->updateList().size(), 2u);
    // Entry 0 lacks the key and entry 1 has it as null; both decode to an empty optional, and the
    // rest of the entry is still read.
    EXPECT_FALSE(page->updateList()[0].resourceLocation());
    EXPECT_FALSE(page->updateList()[1].resourceLocation());
    EXPECT_EQ(page->updateList()[0].shareNo(), -4);  // signed here
    EXPECT_EQ(page->serverBaseTime(), 99u);

    // Any other key missing fails the whole page, and the error says where.
    platform::Error error;
    json bad{{"count", 1}, {"serverBaseTime", 1}, {"updateList", {without(updateDetail(), "ownerId")}}};
    EXPECT_FALSE(ModelCoder::decode<KQUpdateList>(bad, &error));
    EXPECT_EQ(error.domain(), platform::Error::kCocoaDomain);
    // The path runs from the top-level key through the zero-based index to the missing key, so the
    // message names the entry as well as the field.
    EXPECT_NE(error.localizedDescription().find("updateList[0].ownerId"), std::string::npos);

    // Unsigned share numbers refuse negatives.
    EXPECT_FALSE(decodes<KQListMemberShare>(with(memberShare(), "shareNo", -1)));
    // The same three keys with shareNo 5 decode in the dictionary test, so the sign alone causes
    // the refusal here.
    EXPECT_FALSE(decodes<KQListLinkShare>(json{{"shareNo", -1}, {"linkType", "x"}, {"isSecurity", false}}));
}

TEST(KQAnswerModelTest, StrictTypesAcrossModels) {
    // The function pointer hides the model type, which lets rows for different models share one
    // table. ok is the expected result of decoding, not of the row's check.
    struct Case {
        const char* name;
        bool (*decode)(const json&);
        json value;
        bool ok;
    };
    // Puts one item into an otherwise valid page. A fault in the item therefore sits below the top
    // level and has to travel up and fail the page.
    auto fileList = [](json item) {
        return json{{"resourceKey", "rk"}, {"totalCount", 1}, {"resourceLocation", 1}, {"list", {item}}};
    };
    // Values are not converted between kinds: 1 is no bool, "10" is no number and 1.5 is not cut
    // to 1. Required keys must be there in the exact letter case, while unknown keys are passed
    // over and a null memberShare counts as none. The rules belong to each model: a move result
    // takes shareNo -1, which a member share refuses, and a file information refuses the share
    // with only isRoot that a folder page accepts.
    const Case cases[] = {
        {"file list item", decodes<KQFileList>, fileList(listItem()), true},
        {"memberShare null, no linkShare", decodes<KQFileList>, fileList(with(listItem(), "memberShare", nullptr)), true},
        {"memberShare without ownership", decodes<KQFileList>,
         fileList(with(listItem(), "memberShare", without(memberShare(), "ownership"))), false},
        {"isLocked 1", decodes<KQFileList>, fileList(with(listItem(), "isLocked", 1)), false},
        {"resourceSize text", decodes<KQFileList>, fileList(with(listItem(), "resourceSize", "10")), false},
        {"fraction", decodes<KQFileList>, fileList(with(listItem(), "resourceSize", 1.5)), false},
        {"unknown keys ignored", decodes<KQFileList>, fileList(with(listItem(), "extra", json::array({1, "x"}))), true},
        {"key case differs", decodes<KQFileInfo>, with(without(fileInfo(), "storage"), "Storage", "S"), false},
        {"file info isLocked 0", decodes<KQFileInfo>, with(fileInfo(), "isLocked", 0), false},
        {"file info resourceSize text", decodes<KQFileInfo>, with(fileInfo(), "resourceSize", "12"), false},
        {"file info folder-page share", decodes<KQFileInfo>, with(fileInfo(), "memberShare", {{"isRoot", true}}), false},
        {"KQFile createdTime number", decodes<KQFile>, with(fileModel(), "createdTime", 5), false},
        {"check upload without uploadQuery", decodes<KQFileCheckUploadResult>,
         json{{"fileId", "f"}, {"offset", 0}, {"uploadUrl", "u"}, {"uploadPath", "p"}}, false},
        {"check upload offset text", decodes<KQFileCheckUploadResult>,
         json{{"fileId", "f"}, {"offset", "0"}, {"uploadUrl", "u"}, {"uploadPath", "p"}, {"uploadQuery", ""}}, false},
        {"move result negative shareNo", decodes<KQFileMoveResult>,
         json{{"resourceKey", "k"}, {"shareNo", -1}, {"resourceNo", 1}}, true},
        {"storage without waste", decodes<KQStorage>,
         json{{"totalQuota", -1}, {"usedQuota", 0}, {"unusedQuota", 0}, {"fileMaxSize", 0}}, false},
        {"storage waste lacks size", decodes<KQStorage>,
         json{{"totalQuota", -1}, {"usedQuota", 0}, {"unusedQuota", 0}, {"fileMaxSize", 0}, {"waste", {{"cycle", 1}}}},
         false},
        {"upload result streamLength text", decodes<KQFileUploadResult>,
         json{{"resourceCid", "c"}, {"InjectionUploaded", "i"}, {"accessKey", "a"}, {"streamLength", "1"},
              {"resourceSize", 1}},
         false},
        {"part without end-offset", decodes<KQParallelInitResult>,
         json{{"parallel-key", "k"}, {"part-count", 1},
              {"part-info", {{{"part-no", 1}, {"start-offset", 0}, {"size-to-write", 1}}}}},
         false},
        {"share link useDownload text", decodes<KQShareLinkModel>,
         json{{"rootFileId", "r"}, {"fileName", "n"}, {"storage", "s"}, {"useDownload", "Y"}}, false},
        {"share link expireTime number", decodes<KQShareLinkModel>,
         json{{"rootFileId", "r"}, {"fileName", "n"}, {"storage", "s"}, {"expireTime", 5}}, false},
        {"recipient without linkUrl", decodes<KQShareLinkModel>,
         json{{"rootFileId", "r"}, {"fileName", "n"}, {"storage", "s"}, {"securityLinkMembers", {{{"email", "e"}}}}},
         false},
        {"top level not an object", decodes<KQFileInfo>, json::array(), false},
    };
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was,
    // since all of them share this line.
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.value), c.ok) << c.name;
}

TEST(KQAnswerModelTest, DictionaryFormsKeepKeysAndKinds) {
    auto share = ModelCoder::decode<KQListMemberShare>(memberShare());
    ASSERT_TRUE(share);
    auto d = share->dictionary();
    ASSERT_TRUE(d);
    // The size catches a key that was added or lost, which looking up single keys would miss.
    EXPECT_EQ(d->size(), 4u);
    EXPECT_EQ((*d)["ownership"], Value("R"));

    auto link = ModelCoder::decode<KQListLinkShare>(json{{"shareNo", 5}, {"linkType", "x"}, {"isSecurity", false}});
    ASSERT_TRUE(link);
    // Comparing the whole dictionary checks the kinds too: 5 stays a number and false stays a bool
    // instead of turning into text.
    EXPECT_EQ(*link->dictionary(), (Value::Dictionary{{"shareNo", 5}, {"linkType", "x"}, {"isSecurity", false}}));

    // File information without the optional texts: those keys are absent, shares nested.
    auto info = ModelCoder::decode<KQFileInfo>(with(fileInfo(), "memberShare", memberShare()));
    ASSERT_TRUE(info);
    auto infoDict = info->dictionary();
    ASSERT_TRUE(infoDict);
    // Each count is 0 or 1, so the sum is zero only when all three keys are absent. A key present
    // with a null or empty value would also fail here.
    EXPECT_EQ(infoDict->count("downloadUrl") + infoDict->count("updateUser") + infoDict->count("parentKey"), 0u);
    EXPECT_EQ((*infoDict)["memberShare"]["ownership"], Value("R"));
    EXPECT_EQ((*infoDict)["updateDate"], Value(int64_t(1700000000123)));

    // A folder page without folderList has only count and storage; a folder-page member share
    // of just isRoot keeps only that key.
    auto folders = ModelCoder::decode<KQFolderList>(json{{"count", 0}, {"storage", "S"}, {"folderList", nullptr}});
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->dictionary()->size(), 2u);
    // createDate is changed to -1 further down. The empty linkShare is present but has no keys,
    // which is a different input from leaving it out.
    json folder{{"copyright", "N"}, {"createDate", 1}, {"updateDate", 2}, {"memberShare", {{"isRoot", true}}},
                {"linkShare", json::object()}, {"parentResourceKey", "p"}, {"resourceKey", "k"}, {"resourceNo", 1},
                {"resourcePath", "/f/"}};
    auto page = ModelCoder::decode<KQFolderList>(json{{"count", 1}, {"storage", "S"}, {"folderList", {folder}}});
    ASSERT_TRUE(page);
    const auto& entry = page->folderList()->at(0);
    EXPECT_FALSE(entry.memberShare()->ownership());
    EXPECT_TRUE(entry.memberShare()->isRoot());
    auto entryDict = entry.dictionary();
    // The share keeps exactly what was sent: the keys that were not there do not come back as null
    // or empty entries.
    EXPECT_EQ((*entryDict)["memberShare"], Value(Value::Dictionary{{"isRoot", true}}));
    // An empty object stays an empty dictionary, so a reader can still tell it from a folder
    // without linkShare.
    EXPECT_EQ((*entryDict)["linkShare"], Value(Value::Dictionary{}));
    // Only createDate differs from the folder decoded above. Dates are unsigned in folder pages,
    // whereas the file page below takes createDate -1.
    EXPECT_FALSE(decodes<KQFolderList>(
        json{{"count", 1}, {"storage", "S"}, {"folderList", {with(folder, "createDate", -1)}}}));

    // File pages: fileList required, signed dates there.
    EXPECT_FALSE(decodes<KQFileListResult>(json{{"count", 0}, {"storage", "S"}}));
    json file{{"resourceName", "a"}, {"resourceNo", 1}, {"resourceKey", "k"}, {"parentResourceKey", "p"},
              {"resourceSize", 1}, {"createDate", -1}, {"updateDate", 2}, {"copyright", "N"}, {"isLocked", false},
              {"virus", "clean"}, {"isUploaded", true}, {"linkShare", json::object()}, {"resourceLocation", 1}};
    EXPECT_TRUE(decodes<KQFileListResult>(json{{"count", 1}, {"storage", "S"}, {"fileList", {file}}}));

    // KQFile: null statuses and missing optional texts are left out; fileId is there.
    auto made = ModelCoder::decode<KQFile>(with(fileModel(), "statuses", nullptr));
    ASSERT_TRUE(made);
    auto fileDict = made->dictionary();
    EXPECT_EQ((*fileDict)["fileId"], Value("f1"));
    EXPECT_EQ(fileDict->count("statuses") + fileDict->count("parentFileName") + fileDict->count("downloadUrl"), 0u);

    // Share links: the minimal answer has three keys; a security link keeps its empty linkUrl.
    auto minimal = ModelCoder::decode<KQShareLinkModel>(json{{"rootFileId", "r"}, {"fileName", "n"}, {"storage", "s"}});
    // Optional keys that were not sent are left out, so what remains is rootFileId, fileName and
    // storage.
    EXPECT_EQ(minimal->dictionary()->size(), 3u);
    // The one recipient has nothing but a linkUrl, and that is enough; the table row with only an
    // email is refused. The link's own linkUrl is empty text, which counts as a value and not as
    // absent.
    auto security = ModelCoder::decode<KQShareLinkModel>(
        json{{"rootFileId", "r"}, {"fileName", "n"}, {"storage", "s"}, {"linkType", "SECURITY"}, {"linkUrl", ""},
             {"securityLinkMembers", {{{"linkUrl", "http://127.0.0.1/l/1"}}}}});
    ASSERT_TRUE(security);
    auto sd = security->dictionary();
    EXPECT_EQ((*sd)["linkUrl"], Value(""));
    EXPECT_EQ((*sd)["securityLinkMembers"],
              Value(Value::Array{Value(Value::Dictionary{{"linkUrl", "http://127.0.0.1/l/1"}})}));
}

TEST(KQAnswerModelTest, AccountAndRegistrationModels) {
    auto devices = ModelCoder::decodeArray<KQLoginDevice>(
        json::array({{{"clientKey", "c"}, {"clientIp", "127.0.0.1"}, {"loginDate", 1700000000000}}}));
    ASSERT_TRUE(devices);
    // The stamp is kept in milliseconds: 1700000000000 / 1000 gives the 1700000000 seconds
    // compared here.
    EXPECT_EQ(devices->at(0).loginDate() / 1000, 1700000000);
    // The second device lacks clientIp and loginDate. One bad element fails the whole array; the
    // good first one is not returned alone.
    EXPECT_FALSE(ModelCoder::decodeArray<KQLoginDevice>(
        json::array({{{"clientKey", "c"}, {"clientIp", "x"}, {"loginDate", 1}}, {{"clientKey", "c"}}})));

    // The quota figures are signed, so -1 arrives as -1 and does not wrap to a huge unsigned
    // number. The table above shows that waste and its size are both required.
    auto quota = ModelCoder::decode<KQStorage>(json{{"totalQuota", -1}, {"usedQuota", 5}, {"unusedQuota", -1},
                                                     {"fileMaxSize", 7}, {"waste", {{"cycle", 30}, {"size", 0}}}});
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->totalQuota(), -1);
    EXPECT_EQ(quota->waste().cycle(), 30);

    auto size = ModelCoder::decode<KQFileFolderSize>(json{{"totalSize", 0}, {"totalCount", 0}, {"totalFolderCount", 0}});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->totalSize(), 0);

    // Signedness differs between fields of one entry: resourceLocation -1 is accepted here, and
    // syncNo -1 is refused below.
    json reg{{"syncNo", 1}, {"localPathKey", "l"}, {"resourceKey", "k"}, {"autoSync", true}, {"updateDate", 2},
             {"resourceLocation", -1}};
    json client{{"clientHost", "h"}, {"clientIp", "i"}, {"clientKey", "c"}, {"list", {reg}}};
    auto sync = ModelCoder::decode<KQSyncList>(client);
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->list().at(0).resourceLocation(), -1);
    EXPECT_FALSE(decodes<KQSyncList>(with(client, "list", {with(reg, "syncNo", -1)})));
    EXPECT_FALSE(decodes<KQSyncList>(with(client, "list", {with(reg, "autoSync", "true")})));

    // Both offsets are inclusive: bytes 0 to 9 make 9 - 0 + 1 = 10, which agrees with
    // size-to-write, the value that partSize() returns.
    auto init = ModelCoder::decode<KQParallelInitResult>(
        json{{"parallel-key", "k"}, {"part-count", 1},
             {"part-info", {{{"part-no", 1}, {"start-offset", 0}, {"end-offset", 9}, {"size-to-write", 10}}}}});
    ASSERT_TRUE(init);
    EXPECT_EQ(init->partInfo().at(0).partSize(), 10);
}

TEST(KQAnswerModelTest, BodiesThatAreNotJson) {
    platform::Error error;
    // The explicit std::string hands over raw body text, which has to be parsed before any model
    // key is looked at. Text that cannot be parsed is reported through the error and does not
    // throw.
    EXPECT_FALSE(ModelCoder::decode<KQStorage>(std::string("not json"), &error));
    EXPECT_EQ(error.code(), platform::CocoaError::PropertyListReadCorrupt);
    EXPECT_FALSE(ModelCoder::decode<KQStorage>(std::string(""), &error));
}

TEST(KQAnswerModelTest, ModelsFitTheWrappedAnswerEnvelope) {
    // The envelope's code is text, hence std::string as the first template argument; the second
    // one is the model decoded from result.
    json answer{{"code", "0"}, {"message", "success"},
                {"result", {{"totalSize", 3}, {"totalCount", 1}, {"totalFolderCount", 0}}}};
    auto wrapped = KQNetworkModel<std::string, KQFileFolderSize>::decode(answer);
    ASSERT_TRUE(wrapped && wrapped->result);
    EXPECT_EQ(wrapped->result->totalSize(), 3);
    // Only the kind of totalSize changes, from 3 to "3". The envelope then fails as a whole
    // instead of arriving with an empty result.
    answer["result"]["totalSize"] = "3";
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_FALSE((KQNetworkModel<std::string, KQFileFolderSize>::decode(answer)));
}
