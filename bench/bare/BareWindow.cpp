// The yardstick of the start: a bare window of the program's size, a menu
// bar and two empty tree views, with nothing of the program in it.

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTreeView>

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QMainWindow Window;
  Window.menuBar()->addMenu("&Файл")->addAction("Вы&ход");
  Window.menuBar()->addMenu("&Справка")->addAction("&О программе...");
  auto* Split = new QSplitter(Qt::Horizontal, &Window);
  Split->addWidget(new QTreeView(Split));
  Split->addWidget(new QTreeView(Split));
  Window.setCentralWidget(Split);
  Window.resize(548, 375 + Window.menuBar()->sizeHint().height());
  Window.show();
  return App.exec();
}
