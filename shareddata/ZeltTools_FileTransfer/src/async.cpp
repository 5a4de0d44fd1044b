#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "filetransfer.h"
#include "qx/com.h"
#include "qx/text.h"

namespace zft {

namespace {
// The object whose worker runs on this thread: its Cancel from an event handler
// only asks the worker to stop, since waiting there would wait for itself.
thread_local const TFileTransferAsync *t_workerOf = nullptr;
} // namespace

void TFileTransferAsync::Completion::signal() {
  std::lock_guard g(m);
  done = true;
  cv.notify_all();
}

void TFileTransferAsync::Completion::wait() {
  std::unique_lock g(m);
  cv.wait(g, [this] { return done; });
}

HRESULT TFileTransferAsync::NondelegatingQueryInterface(REFIID riid,
                                                        void **ppv) {
  if (ppv && riid == IID_IFileTransferAsync)
    return ReturnInterface(static_cast<IFileTransferAsync *>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TFileTransferAsync::FinalRelease() {
  // A running worker holds a reference of its own, so no transfer runs any more
  // here.
  Cancel();
  result_.reset();
  handler_.reset();
  TUnknownT::FinalRelease();
}

HRESULT TFileTransferAsync::SetEventHandler(IEventHandler *pHandler) {
  std::lock_guard g(lock_);
  if (running_.load())
    return FILETRANSFER_E_RUNNING;
  handler_ = pHandler;
  return S_OK;
}

HRESULT TFileTransferAsync::SetChunkSize(LONG cbChunk) {
  std::lock_guard g(lock_);
  if (running_.load())
    return FILETRANSFER_E_RUNNING;
  // A chunk of no bytes would never reach the end of the file.
  if (cbChunk <= 0)
    return E_INVALIDARG;
  chunkSize_ = cbChunk;
  return S_OK;
}

HRESULT TFileTransferAsync::SendFile(IFileTransferSync *pPartner,
                                     const OLECHAR *pszLocalPath,
                                     const OLECHAR *pszPartnerPath) {
  return start(1, pPartner, pszLocalPath, pszPartnerPath);
}

HRESULT TFileTransferAsync::ReceiveFile(IFileTransferSync *pPartner,
                                        const OLECHAR *pszLocalPath,
                                        const OLECHAR *pszPartnerPath) {
  return start(2, pPartner, pszLocalPath, pszPartnerPath);
}

HRESULT TFileTransferAsync::start(LONG direction, IFileTransferSync *pPartner,
                                  const OLECHAR *pszLocalPath,
                                  const OLECHAR *pszPartnerPath) {
  if (!pPartner || !pszLocalPath)
    return E_INVALIDARG;
  std::lock_guard g(lock_);
  if (running_.load())
    return FILETRANSFER_E_RUNNING;
  if (!result_) {
    HRESULT hr =
        CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IARVSetErrorInfo, result_.put_void());
    if (FAILED(hr))
      return hr;
  }
  const std::string local = qx::toUtf8(pszLocalPath);
  HRESULT hr;
  if (direction == 1) {
    hr = file_.openRead(local);
    if (SUCCEEDED(hr))
      hr = file_.size(&size_);
    position_ = 0;
  } else {
    // Received bytes go to a temporary file that replaces the local file only
    // when complete, so a failed transfer leaves the previous file as it was.
    hr = file_.createReplacement(local);
    path_ = local;
  }
  qx::ComPtr<IFileTransferSync> partner;
  if (SUCCEEDED(hr))
    hr = pPartner->QueryInterface(IID_IFileTransferSync, partner.put_void());
  if (SUCCEEDED(hr) && pszPartnerPath)
    hr = partner->Configure(direction == 1 ? FILETRANSFER_MODE_WRITE
                                           : FILETRANSFER_MODE_READ,
                            pszPartnerPath);
  if (FAILED(hr)) {
    file_.discard();
    path_.clear();
    return hr;
  }
  scalars_.reset();
  if (handler_) {
    // One factory for the whole transfer: a scalar per chunk is then a plain
    // creation.
    if (FAILED(CoGetClassObject(CLSID_IntScalar, CLSCTX_INPROC_SERVER, nullptr,
                                IID_IClassFactory, scalars_.put_void())))
      scalars_.reset();
  }
  running_.store(direction);
  stop_.store(0);
  auto done = std::make_shared<Completion>();
  // The worker keeps the object alive until it has finished with it.
  GetNondelegatingUnknown()->AddRef();
  try {
    std::thread([this, done] { workerMain(done); }).detach();
  } catch (const std::system_error &) {
    GetNondelegatingUnknown()->Release();
    partner->Abort();
    file_.discard();
    path_.clear();
    scalars_.reset();
    running_.store(0);
    return FILETRANSFER_E_NOTHREAD;
  }
  partner_ = std::move(partner);
  done_ = std::move(done);
  return S_OK;
}

HRESULT TFileTransferAsync::Cancel() {
  std::shared_ptr<Completion> done;
  {
    std::lock_guard g(lock_);
    if (!running_.load() || !done_)
      return S_OK;
    stop_.store(1);
    done = done_;
  }
  // The wait is made without the lock, so an event handler that calls the
  // object meanwhile does not block the worker; a handler's own Cancel does not
  // wait for itself.
  if (t_workerOf == this)
    return S_OK;
  done->wait();
  return S_OK;
}

bool TFileTransferAsync::stopRequested() const {
  // Only the worker's own reference is left: releasing the last reference
  // cancels.
  return stop_.load() != 0 || m_cRef.load() <= 1;
}

IUnknown *TFileTransferAsync::sender() {
  // An outer object that has gone away cannot be named as the sender.
  return IsAggregated() && m_cRef.load() <= 1 ? GetNondelegatingUnknown()
                                              : GetControllingUnknown();
}

void TFileTransferAsync::sendProgress(LONG progress) {
  if (!handler_ || !scalars_)
    return;
  qx::ComPtr<IIntScalar> scalar;
  if (FAILED(scalars_->CreateInstance(nullptr, IID_IIntScalar,
                                      scalar.put_void())) ||
      !scalar)
    return;
  scalar->SetValue(static_cast<ULONG>(progress));
  handler_->EvDataChanged(sender(), 3, scalar.get());
}

void TFileTransferAsync::workerMain(const std::shared_ptr<Completion> &done) {
  {
    // Wait until start() has stored the partner: it holds the lock until then.
    std::lock_guard g(lock_);
  }
  t_workerOf = this;
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = running_.load() == 1 ? sendLoop() : receiveLoop();
  // The object is idle before the end event goes out: whoever the event wakes may start the
  // next transfer at once. The event's objects are the worker's own from here.
  qx::ComPtr<IEventHandler> handler;
  qx::ComPtr<IARVSetErrorInfo> result;
  {
    std::lock_guard g(lock_);
    handler = handler_;
    result = std::move(result_); // the next transfer makes a new one
    scalars_.reset();
    running_.store(0);
  }
  if (handler && result) {
    result->SetHR(FAILED(hr) ? hr : S_OK);
    result->SetGUID(&CLSID_FileTransferAsync);
    handler->EvDataChanged(sender(), 2, result.get());
  }
  handler.reset();
  result.reset();
  if (SUCCEEDED(init))
    CoUninitialize();
  t_workerOf = nullptr;
  done->signal();
  GetNondelegatingUnknown()
      ->Release(); // may destroy the object: nothing of it is used after this
}

HRESULT TFileTransferAsync::sendLoop() {
  const size_t chunk = static_cast<size_t>(chunkSize_);
  std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[chunk]);
  HRESULT hr = buf ? S_OK : E_OUTOFMEMORY;
  bool complete = false;
  if (SUCCEEDED(hr) && stopRequested())
    hr = FILETRANSFER_E_CANCELLED;
  while (SUCCEEDED(hr)) {
    size_t got = 0;
    hr = file_.read(buf.get(), chunk, &got);
    if (FAILED(hr))
      break;
    LONG progress;
    if (got == chunk) {
      position_ += got;
      if (position_ > size_)
        size_ = position_;
      progress = progressOf(position_, size_);
    } else {
      progress = FILETRANSFER_LAST_CHUNK;
    }
    hr = partner_->WriteChunk(static_cast<ULONG>(got), buf.get(), progress);
    if (FAILED(hr))
      break;
    if (progress == FILETRANSFER_LAST_CHUNK) {
      complete = true;
      break;
    }
    sendProgress(progress);
    if (stopRequested())
      hr = FILETRANSFER_E_CANCELLED;
  }
  if (!complete)
    partner_->Abort();
  partner_.reset();
  HRESULT closed = file_.commit();
  if (SUCCEEDED(hr) && FAILED(closed))
    hr = closed;
  return hr;
}

HRESULT TFileTransferAsync::receiveLoop() {
  const ULONG chunk = static_cast<ULONG>(chunkSize_);
  HRESULT hr = S_OK;
  bool complete = false;
  for (;;) {
    if (stopRequested()) {
      hr = FILETRANSFER_E_CANCELLED;
      break;
    }
    ULONG cb = chunk;
    BYTE *data = nullptr;
    LONG progress = 0;
    hr = partner_->ReadChunk(&cb, &data, &progress);
    if (FAILED(hr)) {
      CoTaskMemFree(data);
      break;
    }
    // A partner that answers with more than was asked, or with no bytes for a
    // count, is faulty.
    if (cb > chunk || (cb && !data)) {
      CoTaskMemFree(data);
      hr = E_UNEXPECTED;
      break;
    }
    hr = cb ? file_.write(data, cb) : S_OK;
    CoTaskMemFree(data);
    if (FAILED(hr))
      break;
    if (progress == FILETRANSFER_LAST_CHUNK) {
      complete = true;
      break;
    }
    sendProgress(progress);
  }
  if (!complete)
    partner_->Abort();
  partner_.reset();
  // Completion renames the received file over the local file; a failure removes
  // it instead.
  if (SUCCEEDED(hr)) {
    hr = file_.commit();
  } else {
    file_.discard();
  }
  path_.clear();
  return hr;
}

} // namespace zft
