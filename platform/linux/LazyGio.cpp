/*
 * Looks up the GIO routines by name with dlopen and dlsym and fills one static table, which
 * LoadGio hands out complete or not at all.
 */
#include "platform/linux/LazyGio.h"

#include <dlfcn.h>

namespace {

template <typename TRoutine>
bool Take(void* Library, const char* Name, TRoutine& Routine) {
  // TRoutine is deduced from the table's field, so the address is cast to that field's own
  // signature.
  Routine = reinterpret_cast<TRoutine>(dlsym(Library, Name));
  return Routine != nullptr;
}

const TGio* Load() {
  // Never closed: GObject's types cannot be taken back out of a process.
  void* Library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) return nullptr;
  static TGio Gio;
  // The chain stops at the first name not found and leaves the later fields null, so a partial
  // table must not get out.
  const bool All = Take(Library, "g_object_unref", Gio.ObjectUnref) &&
                   Take(Library, "g_type_check_instance_is_a", Gio.TypeCheckInstanceIsA) &&
                   Take(Library, "g_file_new_for_path", Gio.FileNewForPath) &&
                   Take(Library, "g_file_get_uri", Gio.FileGetUri) &&
                   Take(Library, "g_content_type_guess", Gio.ContentTypeGuess) &&
                   Take(Library, "g_app_info_get_default_for_type", Gio.AppInfoGetDefaultForType) &&
                   Take(Library, "g_app_info_launch", Gio.AppInfoLaunch) &&
                   Take(Library, "g_app_info_launch_default_for_uri", Gio.AppInfoLaunchDefaultForUri) &&
                   Take(Library, "g_app_launch_context_new", Gio.AppLaunchContextNew) &&
                   Take(Library, "g_desktop_app_info_get_type", Gio.DesktopAppInfoGetType) &&
                   Take(Library, "g_desktop_app_info_launch_uris_as_manager", Gio.DesktopAppInfoLaunchUrisAsManager);
  return All ? &Gio : nullptr;
}

}  // namespace

const TGio* LoadGio() {
  // Threads that arrive together wait for one Load; a null result is kept too, so a failed load is
  // not tried again.
  static const TGio* const Loaded = Load();
  return Loaded;
}
