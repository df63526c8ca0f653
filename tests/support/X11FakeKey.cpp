#include "X11FakeKey.h"

// The request is written here, on Xlib's own request buffer, rather than
// through a client library of the extension that may not be installed.
// Xlibint.h defines macros (min, max, Data, ...) that must reach no other
// file: this one is built on its own.
#include <X11/Xlibint.h>
#include <X11/extensions/xtestproto.h>

namespace testsupport
{
bool fakeKey(Display* dpy, KeyCode key, bool press)
{
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(dpy, XTestExtensionName, &opcode, &firstEvent, &firstError)) return false;
  LockDisplay(dpy);
  xXTestFakeInputReq* req = nullptr;
  GetReq(XTestFakeInput, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->xtReqType = X_XTestFakeInput;
  req->type = static_cast<BYTE>(press ? KeyPress : KeyRelease);
  req->detail = key;
  req->time = CurrentTime;
  req->root = None;
  req->rootX = 0;
  req->rootY = 0;
  req->deviceid = 0;
  UnlockDisplay(dpy);
  SyncHandle();
  return true;
}
}  // namespace testsupport
