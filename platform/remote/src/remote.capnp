@0xc4a1d3e5f7092b6d;
# Wire form of remote calls between processes. Arguments and results travel as the
# little-endian argument blob of qx/remote.h (WireWriter / WireReader).

interface QxObject {
  # A method of one interface of the exported object: interface id (16 bytes), method slot
  # (0-based, after IUnknown's three), marshalled in-arguments. Answers the HRESULT and the
  # marshalled out-arguments.
  # error: the error object the failed method left on the server's thread, if any.
  # caps: the objects that interface pointers among the arguments (results) refer to; a
  # marshalled pointer in the blob names its entry by index.
  call @0 (iid :Data, slot :UInt16, args :Data, caps :List(QxObject))
      -> (hr :Int32, results :Data, error :ErrorInfo, caps :List(QxObject));
  # Whether the object has the interface iid (QueryInterface, asked once per IID by a proxy).
  queryInterface @1 (iid :Data) -> (hr :Int32);
}

# An error object; texts are UTF-16LE code units.
struct ErrorInfo {
  guid @0 :Data;
  source @1 :Data;
  description @2 :Data;
  helpFile @3 :Data;
  helpContext @4 :UInt32;
}

interface QxHost {
  # Creates an object of a class the server publishes and answers it for the interface iid.
  createInstance @0 (clsid :Data, iid :Data) -> (hr :Int32, object :QxObject);
  # The caller's identity as the server sees it ("uid:<n>").
  whoAmI @1 () -> (identity :Text);
}
