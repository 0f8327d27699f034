// What the package's JavaScript layer needs beyond the four functions: an
// application id chosen at run time, the library's load status and the
// setting that names its file. They sit on one non-enumerable `extensions`
// object of the exports, so that the four functions stay exactly as they are.
#ifndef BROADCAST_EXTENSIONS_H_
#define BROADCAST_EXTENSIONS_H_

#include <node_api.h>

#include "napi/js_outcome.h"

namespace broadcast {

inline constexpr char kApplicationIdCode[] = "ERR_LIGHTING_BROADCAST_APPLICATION_ID";
inline constexpr char kLibraryPathCode[] = "ERR_LIGHTING_BROADCAST_LIBRARY_PATH";
inline constexpr char kLibraryLoadedCode[] = "ERR_LIGHTING_BROADCAST_LIBRARY_LOADED";

// Bodies of the extension functions; the JavaScript thread of `env`.

// init(applicationId): the library's Init with that GUID string; anything
// else throws a TypeError (code kApplicationIdCode) before the library is
// touched.
Outcome InitWithIdBody(napi_env env, napi_callback_info info);

// libraryStatus(): { state, name, path, reason } without loading anything.
Outcome LibraryStatusBody(napi_env env);

// setLibraryPath(absolutePath): undefined, or a TypeError (kLibraryPathCode)
// for anything but an absolute path, or an Error (kLibraryLoadedCode) once
// the library entry is made.
Outcome SetLibraryPathBody(napi_env env, napi_callback_info info);

// droppedEvents(): how many of the library's events this environment lost
// because memory ran out, as a Number.
Outcome DroppedEventsBody(napi_env env);

}  // namespace broadcast

#endif  // BROADCAST_EXTENSIONS_H_
