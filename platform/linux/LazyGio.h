#pragma once
// GIO, loaded the first time the layer needs it rather than at start: the
// library and what it brings along (GObject, libmount, libblkid, libselinux,
// libffi) cost a small start over 2 MiB of resident memory, for work most
// sessions do late or never. Only the routines the layer calls are looked
// up; their types come from GIO's own headers, so each call is checked as a
// linked one would be. GLib itself the toolkit loads anyway, and is linked.
//
// LoadGio returns the routines, or null when the library or one of them
// cannot be had; it loads once for the process, on any thread, and the
// library stays until the process ends.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

struct TGio {
  decltype(&g_object_unref) ObjectUnref;
  decltype(&g_type_check_instance_is_a) TypeCheckInstanceIsA;
  decltype(&g_file_new_for_path) FileNewForPath;
  decltype(&g_file_get_uri) FileGetUri;
  decltype(&g_content_type_guess) ContentTypeGuess;
  decltype(&g_app_info_get_default_for_type) AppInfoGetDefaultForType;
  decltype(&g_app_info_launch) AppInfoLaunch;
  decltype(&g_app_info_launch_default_for_uri) AppInfoLaunchDefaultForUri;
  decltype(&g_app_launch_context_new) AppLaunchContextNew;
  decltype(&g_desktop_app_info_get_type) DesktopAppInfoGetType;
  decltype(&g_desktop_app_info_launch_uris_as_manager) DesktopAppInfoLaunchUrisAsManager;
};

const TGio* LoadGio();
