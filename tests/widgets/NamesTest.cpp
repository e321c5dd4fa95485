#include "PanelFixture.h"
#include "TempFiles.h"

#include "files/FileRecord.h"

#include <QTest>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace {

using TFolderState = std::map<std::string, std::string>;   // native name -> contents

TFolderState Contents(const fs::path& Folder) {
  TFolderState State;
  for (const auto& E : fs::directory_iterator(Folder)) {
    std::ifstream In(E.path());
    State[E.path().filename().string()] = std::string((std::istreambuf_iterator<char>(In)), {});
  }
  return State;
}

class HostileNamesTest : public PanelTest {
 protected:
  fs::path Work() const { return Base / "c" / "work"; }
  fs::path Record() const { return Base / "ran.txt"; }
  std::string OldPath;

  void SetUp() override {
    PanelTest::SetUp();
    OldPath = getenv("PATH");
    setenv("PATH", ((Base / "bin").string() + ":" + OldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", OldPath.c_str(), 1);
    PanelTest::TearDown();
  }

  // A script that writes the name it is given into the record, when a
  // file of that name is there; like most programs it takes an argument
  // that starts with "-" as an option, and records none.
  void Script(const fs::path& Path, const std::string& Name) const {
    const std::string Part = Record().string() + ".part";
    std::ofstream(Path) << "#!/bin/sh\ncase \"$1\" in -*) exit 1;; esac\n[ -f " << Name << " ] && printf '%s' " << Name
                        << " > '" << Part << "' && mv '" << Part << "' '" << Record().string() << "'\n";
    fs::permissions(Path, fs::perms::owner_all);
  }

  // Every name is such a script for itself, so that opening it shows which
  // file was opened.
  void Fill() {
    delete Window;
    Window = nullptr;
    for (const fs::path& F : {Work(), Base / "d"}) {
      fs::remove_all(F);
      fs::create_directories(F);
    }
    for (const std::string& Name : cHostileNames) Script(Work() / Name, "'" + Name + "'");
    // The editor and a program for the command line record the file they
    // were given, when it is there.
    fs::create_directories(Base / "bin");
    for (const char* Program : {"notepad.exe", "rec"}) Script(Base / "bin" / Program, "\"${1#./}\"");
    Start();
    Right().ChangeDirectory("D:\\");
    Left().Activate();
  }

  // The native name of the one file that Command changed when started on
  // the row, checked on disk; empty when it changed none or more than one.
  std::string Changed(const std::string& Command, int Row) {
    Fill();
    const TFolderState Before = Contents(Work());
    Cursor(Left(), Row);
    auto Accept = [](QWidget* W) { qobject_cast<TfmNameQuery*>(W)->bbOk->click(); };
    if (Command == "F8") {
      Key(Left(), VK_F8);
    } else if (Command == "F5" || Command == "F6") {
      WhenModal(Accept);
      Key(Left(), Command == "F5" ? VK_F5 : VK_F6);
    } else if (Command == "F2") {
      AnswerQuery("renamed");
      Key(Left(), VK_F2);
    } else if (Command == "Enter" || Command == "F3" || Command == "F4" || Command == "Ctrl+Enter") {
      if (Command == "Enter") Key(Left(), VK_RETURN);
      if (Command == "F3") Key(Left(), VK_F3);
      if (Command == "F4") Key(Left(), VK_F4);
      if (Command == "Ctrl+Enter") {
        Window->cmbxCommand->SetText("");
        QTest::keyClick(Window->cmbxCommand, Qt::Key_Return, Qt::ControlModifier);
        Window->cmbxCommand->SetText("rec" + Window->cmbxCommand->Text());
        QTest::keyClick(Window->cmbxCommand, Qt::Key_Return);
      }
      WaitUntil([&] { return fs::exists(Record()); });
      std::ifstream In(Record());
      std::string Ran((std::istreambuf_iterator<char>(In)), {});
      fs::remove(Record());
      return Contents(Work()) == Before ? Ran : std::string();
    }
    const TFolderState After = Contents(Work()), Target = Contents(Base / "d");
    std::vector<std::string> Gone;
    for (const auto& [Name, Text] : Before)
      if (!After.count(Name)) Gone.push_back(Name);
    if (Command == "F5") {
      if (After != Before || Target.size() != 1) return {};
      const auto& [Name, Text] = *Target.begin();
      return Before.count(Name) && Before.at(Name) == Text ? Name : std::string();
    }
    if (Gone.size() != 1 || After.size() + 1 != Before.size() + (Command == "F2" ? 1 : 0)) return {};
    if (Command == "F6" && !(Target.size() == 1 && Target.count(Gone[0]) && Target.at(Gone[0]) == Before.at(Gone[0])))
      return {};
    if (Command == "F2" && !(After.count("renamed") && After.at("renamed") == Before.at(Gone[0]))) return {};
    return Gone[0];
  }
};

}  // namespace

// Each row's command reaches its own file and no other: over all rows every
// name is reached exactly once, whatever the command.
TEST_F(HostileNamesTest, EveryRowReachesExactlyItsOwnFile) {
  Fill();
  const int Rows = Left().lvFiles->RowCount();
  ASSERT_EQ(Rows, static_cast<int>(cHostileNames.size()) + 1);
  // What the rows show: no two alike, and no character that no font draws.
  std::set<QString> Shown;
  const QAbstractItemModel* Model = Left().lvFiles->model();
  for (int Row = 1; Row < Rows; ++Row) {
    QString Text = Model->index(Row, 0).data().toString() + "|" + Model->index(Row, 1).data().toString();
    for (QChar C : Text) EXPECT_FALSE(C.category() == QChar::Other_PrivateUse) << Text.toStdString();
    Shown.insert(Text);
  }
  EXPECT_EQ(Shown.size(), cHostileNames.size()) << "two rows look the same";

  for (const char* Command : {"Ctrl+Enter", "F8", "F5", "F6", "F2", "Enter", "F3", "F4"}) {
    SCOPED_TRACE(Command);
    std::multiset<std::string> Reached;
    for (int Row = 1; Row < Rows; ++Row) {
      std::string Name = Changed(Command, Row);
      EXPECT_FALSE(Name.empty()) << "row " << Row;
      Reached.insert(Name);
    }
    EXPECT_EQ(Reached, std::multiset<std::string>(cHostileNames.begin(), cHostileNames.end()));
  }
}

// Names that end or start with dots are ordinary names: they can be marked,
// and only the real parent folder is the up row.
TEST_F(HostileNamesTest, DotsBelongToTheName) {
  Fill();
  struct Case { const char* Native; const char* Name; const char* Ext; };
  const Case Cases[] = {
      {"notes.", "notes.", ""}, {"two..", "two..", ""}, {"...", "...", ""}, {"...txt", "...txt", ""},
      {".bashrc", ".bashrc", ""}, {".config.json", ".config", "json"}, {"notes", "notes", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Native);
    int Row = RowNamed(Left(), C.Name, C.Ext);
    ASSERT_GT(Row, 0);
    TFileRecord Record;
    Left().GetItemRecord(Row, Record);
    EXPECT_EQ(FullFileName(Record), C.Native);
    EXPECT_NE(RowOf(Left(), Row).ImageIndex, RowOf(Left(), 0).ImageIndex);
    EXPECT_TRUE(Left().ToggleMark(Row));
  }
}

// Folders by the same names: Enter goes into that folder and no other, and
// Backspace comes back to its row.
TEST_F(HostileNamesTest, FoldersAreEnteredByTheirOwnNames) {
  for (size_t I = 0; I < cHostileNames.size(); ++I) {
    fs::create_directories(Work() / "dirs" / cHostileNames[I]);
    std::ofstream(Work() / "dirs" / cHostileNames[I] / ("inside-" + std::to_string(I)));
  }
  Start();
  Left().ChangeDirectory("C:\\work\\dirs\\");
  ASSERT_EQ(Left().lvFiles->RowCount(), static_cast<int>(cHostileNames.size()) + 1);
  std::set<std::string> Entered;
  for (int Row = 1; Row < Left().lvFiles->RowCount(); ++Row) {
    SCOPED_TRACE(Row);
    Cursor(Left(), Row);
    Key(Left(), VK_RETURN);
    ASSERT_EQ(Left().Files().Count, 1);
    Entered.insert(FullFileName(FilesItem(Left().Files(), 0)));
    for (QChar C : Window->lbPath->text() + Window->lbPath->toolTip())
      EXPECT_NE(C.category(), QChar::Other_PrivateUse) << Left().Path();
    Key(Left(), VK_BACK);
    EXPECT_EQ(Left().Path(), "C:\\work\\dirs\\");
    EXPECT_EQ(Left().lvFiles->ItemFocused(), Row);
  }
  EXPECT_EQ(Entered.size(), cHostileNames.size());
}
