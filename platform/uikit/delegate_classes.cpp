/*
 * Keeps one process-wide map from class name to maker function behind a lock. The first maker
 * registered under a name stays, and find hands back a copy, so its caller runs the maker without
 * holding the lock.
 */
#include "platform/uikit/delegate_classes.h"

#include <cstdio>
#include <map>

#include "platform/base/mutex.h"

namespace quillmoor::uikit {

namespace {

struct ClassList {
  Mutex mutex;
  std::map<std::string, DelegateClasses::Make, std::less<>> classes GUARDED_BY(mutex);
};

ClassList& classList() {
  static ClassList list;  // made on first use: registrations run before main, in any order
  return list;
}

}  // namespace

bool DelegateClasses::add(std::string name, Make make) {
  ClassList& list = classList();
  MutexLock lock(list.mutex);
  // name is passed as an lvalue and so copied, which leaves it whole for the message below.
  if (!list.classes.try_emplace(name, std::move(make)).second) {
    std::fprintf(stderr, "DelegateClasses: a delegate class \"%s\" is already registered\n",
                 name.c_str());
    return false;
  }
  return true;
}

DelegateClasses::Make DelegateClasses::find(std::string_view name) {
  ClassList& list = classList();
  MutexLock lock(list.mutex);
  auto found = list.classes.find(name);
  return found == list.classes.end() ? Make() : found->second;
}

}  // namespace quillmoor::uikit
