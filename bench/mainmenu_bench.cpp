// Building a main menu of 500 entries on three levels (10 menu bar entries, 7 entries under
// each, 6 under each of those: 10 + 70 + 420 = 500) through the main menu module's entries,
// against the same QMenuBar/QMenu/QAction tree built directly.
//   BM_MainMenuModuleTree vs BM_MainMenuDirectTree: goal within 3x.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <string>

#include "mainmenumodule.h"

namespace {

// Both trees and both item counts are computed from these, so a change here keeps the two
// benchmarks comparable.
constexpr int kTop = 10, kSecond = 7, kThird = 6;

// The variables are static because QApplication keeps using argc and argv after construction, and
// because a process may hold only one application, shared here by both benchmarks. The platform
// must be set before the constructor runs; offscreen needs no display.
QApplication& menuApp() {
  static int argc = 1;
  static char name[] = "mainmenu_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

// A level of -1 is left out: (3) gives "E3", (3, 2) gives "E3_2" and (3, 2, 5) gives "E3_2_5".
std::u16string entryName(int a, int b = -1, int c = -1) {
  std::u16string s = u"E" + QString::number(a).toStdU16String();
  if (b >= 0) s += u"_" + QString::number(b).toStdU16String();
  if (c >= 0) s += u"_" + QString::number(c).toStdU16String();
  return s;
}

// The returned item carries a reference that the caller must release; the list interface is needed
// only for the insertion.
IUserMenuItem* addEntry(IUserMenuItem* parent, LONG place, const std::u16string& name) {
  IUserItemsParent* list = nullptr;
  parent->QueryInterface(IID_IUserItemsParent, reinterpret_cast<void**>(&list));
  IUserMenuItem* item = nullptr;
  list->Insert(place, name.c_str(), CLSID_UserMenuItem, IID_IUserMenuItem, reinterpret_cast<void**>(&item));
  list->Release();
  item->SetCaption(name.c_str());
  item->SetFlags(3);
  item->CreateControl();
  return item;
}

void BM_MainMenuModuleTree(benchmark::State& state) {
  menuApp();
  for (auto _ : state) {
    QWidget form;
    auto* root = new UserMenuItemLocal(nullptr, nullptr, QStringLiteral("MainItem"), true, nullptr);
    // Declared after `form` so that it is destroyed first and leaves its parent; in the other
    // order `form` would delete an object on the stack.
    QMenuBar bar(&form);
    root->SetMainMenu(&bar);
    for (int a = 0; a < kTop; ++a) {
      IUserMenuItem* top = addEntry(root, a, entryName(a));
      for (int b = 0; b < kSecond; ++b) {
        IUserMenuItem* second = addEntry(top, b, entryName(a, b));
        for (int c = 0; c < kThird; ++c) addEntry(second, c, entryName(a, b, c))->Release();
        second->Release();
      }
      top->Release();
    }
    // Runs while `bar` still exists. Teardown falls inside the timed loop in both benchmarks.
    root->Detach();
    static_cast<IUserMenuItem*>(root)->Release();
  }
  state.SetItemsProcessed(state.iterations() * (kTop + kTop * kSecond + kTop * kSecond * kThird));
}
BENCHMARK(BM_MainMenuModuleTree)->Unit(benchmark::kMillisecond);

// `host` owns the action as its parent; addAction only lists it there.
QAction* addDirect(QWidget* host, const std::u16string& name) {
  auto* action = new QAction(host);
  action->setObjectName(QString::fromStdU16String(name));
  action->setText(QString::fromStdU16String(name));
  host->addAction(action);
  return action;
}

void BM_MainMenuDirectTree(benchmark::State& state) {
  menuApp();
  for (auto _ : state) {
    QWidget form;
    QMenuBar bar(&form);
    for (int a = 0; a < kTop; ++a) {
      QAction* top = addDirect(&bar, entryName(a));
      // The menu needs a parent to delete it, since setMenu does not take ownership.
      auto* topMenu = new QMenu(&bar);
      top->setMenu(topMenu);
      for (int b = 0; b < kSecond; ++b) {
        QAction* second = addDirect(topMenu, entryName(a, b));
        auto* secondMenu = new QMenu(topMenu);
        second->setMenu(secondMenu);
        for (int c = 0; c < kThird; ++c) addDirect(secondMenu, entryName(a, b, c));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * (kTop + kTop * kSecond + kTop * kSecond * kThird));
}
BENCHMARK(BM_MainMenuDirectTree)->Unit(benchmark::kMillisecond);

}  // namespace
