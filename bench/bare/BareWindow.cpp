// The yardstick of the start: a bare window of the program's size with one
// label, nothing of the program in it. With the argument "trees" it has a
// menu bar and two empty tree views instead, the program's outline.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTreeView>

#include <cstring>

int main(int argc, char** argv) {
  const bool Trees = argc > 1 && std::strcmp(argv[1], "trees") == 0;
  QApplication App(argc, argv);
  QMainWindow Window;
  Window.setWindowTitle("Morvale Commander v0.95");
  if (Trees) {
    Window.menuBar()->addMenu("&Файл")->addAction("Вы&ход");
    Window.menuBar()->addMenu("&Справка")->addAction("&О программе...");
    auto* Split = new QSplitter(Qt::Horizontal, &Window);
    Split->addWidget(new QTreeView(Split));
    Split->addWidget(new QTreeView(Split));
    Window.setCentralWidget(Split);
    Window.resize(548, 375 + Window.menuBar()->sizeHint().height());
  } else {
    Window.setCentralWidget(new QLabel("Morvale Commander", &Window));
    Window.resize(548, 375 + 18);   // the program's menu bar is 18 high
  }
  Window.show();
  return App.exec();
}
