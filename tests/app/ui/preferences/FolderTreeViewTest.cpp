// The folder tree's Qt model and view offscreen, over the emulator's lists.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTreeView>

#include "app/transport/KQCommonData.h"
#include "app/ui/preferences/KQFolderTreeView.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"

using nlohmann::json;
using Tree = KQFolderTree;

namespace {

class FolderTreeView : public plexo::test::FacadeFixture {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "FolderTreeViewTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        FacadeFixture::SetUp();
        signIn("1001");
        // The base tests run with a personal drive; the last part of the test switches it off.
        // Common data is shared by the process, so it is cleared before and after each test.
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        KQCommonData::sharedInstance().clearCommonData();
    }
    void TearDown() override {
        KQCommonData::sharedInstance().clearCommonData();
        FacadeFixture::TearDown();
    }
    // Loads come back through the event loop, so waiting has to keep it running. The condition is
    // asked once more at the end, so a result that arrives with the last events still counts.
    static bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Fixed texts make the names checked below independent of the string table. An unknown key
    // comes back as itself.
    static QString english(const char* key) {
        static const std::map<std::string, QString> texts{
            {"kqDrive", "My Drive"},
            {"finder_personal_folder", "My Drive"},
            {"finder_shared_folder", "Shared with me"},
            {"finder_company_folder", "Shared Drive"},
            {"IDS_PLEXO_VIRTUAL_FOLDER_NAME2", "Group Folders"},
            {"hybrid_foldersetting_files", "Files in %@"},
            {"hybrid_foldersetting_nofolder", "No folders"},
            {"tab_empty_Message Room Folder", "No group folders"},
            {"hybrid_foldersetting_unable_apply", "Your account has no personal drive."},
        };
        auto it = texts.find(key);
        return it == texts.end() ? QString::fromUtf8(key) : it->second;
    }
    // The outline's open rows, as the names from the root down, in row order.
    static std::vector<QString> expandedRows(const KQFolderTreeView& view) {
        std::vector<QString> rows;
        const QAbstractItemModel* model = view.outline()->model();
        // A collapsed row is skipped with everything below it, so an open row under a closed
        // parent is not listed. The name of each open row is carried down: Photos below My Drive
        // gives "My Drive/Photos".
        std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& parent, const QString& above) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex at = model->index(r, 0, parent);
                if (!view.outline()->isExpanded(at)) continue;
                const QString name = above.isEmpty() ? at.data().toString() : above + "/" + at.data().toString();
                rows.push_back(name);
                walk(at, name);
            }
        };
        walk({}, {});
        return rows;
    }
};

}  // namespace

TEST_F(FolderTreeView, ChecksLoadsAndPicture) {
    for (const char* n : {"Design", "Finance", "Photos"})
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", n}});
    for (const char* n : {"2025", "2026"}) act({{"op", "mkdir"}, {"parentPath", "/Photos/"}, {"name", n}});
    act({{"op", "upload"}, {"parentPath", "/Photos/"}, {"name", "cover.jpg"}, {"content", "x"}});
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "notes.txt"}, {"content", "x"}});

    KQFolderTreeModel model({});
    // Set before the roots are loaded, so that the names are in place when the rows appear.
    model.setLocalize(&english);
    KQFolderTreeView view(&model);
    view.resize(520, 360);
    view.show();
    model.loadRoots();
    view.selectSegment(2);  // My Drive
    // The roots arrive one by one in the background. All of them are awaited, since later steps
    // switch tabs and expect no request.
    ASSERT_TRUE(waitFor([&] {
        for (int t = 0; t < Tree::kTargets; ++t)
            if (!model.tree().root(t)) return false;
        return true;
    }));
    // The model shows one tab at a time, so its single top row is the root of the selected tab.
    const QModelIndex root = model.index(0, 0);
    EXPECT_EQ(model.data(root, Qt::DisplayRole).toString(), "My Drive");
    // The files entry takes row 0, so Design, Finance and Photos are rows 1, 2 and 3.
    ASSERT_EQ(model.rowCount(root), 4);  // the files entry and three folders
    EXPECT_EQ(model.data(model.index(0, 0, root), Qt::DisplayRole).toString(), "Files in My Drive");

    // Photos' children arrive on demand.
    QModelIndex photos = model.index(3, 0, root);
    EXPECT_EQ(model.data(photos, Qt::DisplayRole).toString(), "Photos");
    EXPECT_TRUE(model.hasChildren(photos));
    ASSERT_TRUE(model.canFetchMore(photos));
    view.outline()->expand(photos);  // the view asks the model for the children
    // The files entry, 2025 and 2026; cover.jpg gets no row of its own and is covered by the files
    // entry.
    ASSERT_TRUE(waitFor([&] { return model.rowCount(photos) == 3; }));
    EXPECT_FALSE(model.canFetchMore(photos));

    // A click on 2026 leaves Photos and the root mixed; a click on the mixed Photos checks all.
    const QModelIndex y2026 = model.index(2, 0, photos);
    // Row 2 is 2026, because the files entry comes before 2025.
    ASSERT_TRUE(model.setData(y2026, Qt::Checked, Qt::CheckStateRole));
    // One of three children is checked, so Photos is mixed, and a mixed child makes the root mixed
    // too.
    EXPECT_EQ(model.data(photos, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(model.data(root, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    ASSERT_TRUE(model.setData(model.index(1, 0, root), Qt::Checked, Qt::CheckStateRole));  // Design
    // Lets pending layout and paint events run, so the picture shows the new check marks.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_TRUE(plexo::test::saveScreenshot(&view, "prefs-folder-tree"));
    ASSERT_TRUE(model.setData(photos, Qt::Checked, Qt::CheckStateRole));
    // The files entry had not been clicked itself, so its check can only come from Photos.
    EXPECT_EQ(model.data(model.index(0, 0, photos), Qt::CheckStateRole).toInt(), Qt::Checked);

    // Back on the tab, the rows the user had open are open again, without a new load.
    const std::vector<QString> open{"My Drive", "My Drive/Photos"};
    EXPECT_EQ(expandedRows(view), open);
    // Forgets the requests of the first load, so the check below sees only what switching tabs
    // causes.
    clearRequests();
    view.selectSegment(0);
    view.selectSegment(2);
    // The index is taken again because switching tabs changes the rows the model shows, and an
    // index from before must not be relied on.
    photos = model.index(3, 0, model.index(0, 0));
    EXPECT_TRUE(view.outline()->isExpanded(photos));
    EXPECT_EQ(expandedRows(view), open);
    EXPECT_EQ(model.rowCount(photos), 3);
    EXPECT_TRUE(requests("api", "*").empty());

    // Nobody shares a folder with this user: the Shared folder root's box stays unchecked.
    int alerts = 0;
    model.onNoSharedFolder = [&] { ++alerts; };
    view.selectSegment(3);
    ASSERT_EQ(model.rowCount(), 1);
    // The refusal shows in three ways: setData answers false, the callback runs once and the box
    // keeps its state.
    EXPECT_FALSE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // Without a personal drive the tab says so.
    KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    // The flag alone does not refresh the tab already on show; leaving it and coming back makes
    // the view look at it again.
    view.selectSegment(0);
    view.selectSegment(2);
    EXPECT_TRUE(plexo::test::saveScreenshot(&view, "prefs-folder-tree-no-drive"));
}
