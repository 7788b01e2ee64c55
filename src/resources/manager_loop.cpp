// The manager loop: the one thread that owns the manager's three parts, serving one request at
// a time by handing it to its part and sending the answers the part made.
#include <thread>
#include <utility>

#include "resources/manager_internal.h"

namespace resources {

using common::AdapterPtr;

BridgeManager::Impl::Impl(BridgeManager& manager, common::Storage store, ManagerOptions options)
    : self(manager),
      tickInterval(options.tickInterval),
      recorder(options.recorder ? std::move(options.recorder) : auditing::GetEventRecorder()),
      warn(std::move(options.warn)),
      unattended(std::move(options.runUnattended)),
      resources(std::move(store), voice()),
      run(resources, adapters, manager.Stages, selection, voice()) {}

Voice BridgeManager::Impl::voice() {
  return Voice{recorder.get(), [this](std::string_view message) {
                 if (warn) {
                   warn(message);
                 } else {
                   self.LogWarning(message);
                 }
               }};
}

void BridgeManager::Impl::send(Request req) {
  box->Send(std::move(req));
}

void BridgeManager::Impl::loop() {
  // The timeout tick: once an interval has passed since the last check, a deadlock check runs
  // between two requests (or when the mailbox has stayed empty that long), so checks never pile
  // up behind a busy loop and a steady stream of requests cannot hold them off.
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextTick = Clock::now() + tickInterval;
  for (;;) {
    common::Received<Request> got = box->ReceiveUntil(nextTick);
    if (got.value) serve(*got.value);
    // The mailbox is never closed, so no other status than a value or the time limit comes.
    if (Clock::now() < nextTick) continue;
    run.CheckDeadlock(answers);
    deliver();
    nextTick = Clock::now() + tickInterval;
  }
}

template <class T, class V>
void BridgeManager::Impl::reply(const ReplyChan<T>& out, V&& value) {
  // The answers to gets leave before the request's own answer: whoever made a set sees the
  // adapters it answered running again.
  deliver();
  out->Send(T(std::forward<V>(value)));
}

void BridgeManager::Impl::serve(Request& request) {
  std::visit([this](auto& r) { handle(r); }, request);
  deliver();
}

void BridgeManager::Impl::deliver() {
  for (Answer& answer : answers) answer.get.out->Send(std::move(answer.response));
  answers.clear();
  for (const AdapterPtr& adapter : run.TakeUnattended()) runUnattended(adapter);
}

void BridgeManager::Impl::runUnattended(const AdapterPtr& adapter) {
  unattended(self.shared_from_this(), adapter);
}

void BridgeManager::Impl::handle(GetRequest& r) {
  run.Get(std::move(r), answers);
}

void BridgeManager::Impl::handle(SetRequest& r) {
  common::Status set = resources.Set(r.key, r.name, r.val, answers);
  // A value whose conversion cut something (warned as it was stored) fails its setter under
  // --strict.
  if (set && self.Strict()) {
    if (auto resource = resources.Store().GetResource(r.key);
        resource && !(*resource)->ConversionNote.empty()) {
      set = common::Fail((*resource)->ConversionNote);
    }
  }
  reply(r.out, std::move(set));
}

void BridgeManager::Impl::handle(AppendRequest& a) {
  SetRequest& r = a.req;
  reply(r.out, resources.Append(r.key, r.name, r.val));
}

void BridgeManager::Impl::handle(MergeRequest& r) {
  reply(r.out, resources.Merge(*r.store, r.name, answers));
}

void BridgeManager::Impl::handle(ReadBackRequest& r) {
  reply(r.out, resources.ReadBack(r.adapter->Produces(), *r.produce, *r.document,
                                  r.adapter->GetName(), answers));
}

void BridgeManager::Impl::handle(RunRequest& r) {
  reply(r.out, run.Register(r.parent, r.adapter));
}

void BridgeManager::Impl::handle(AddAdapterRequest& r) {
  reply(r.out, run.Add(r.adapter));
}

void BridgeManager::Impl::handle(KillRequest& r) {
  run.Proxy(r.adapter, r.killChan);
}

void BridgeManager::Impl::handle(FinishRequest&) {
  run.CheckDeadlock(answers);
}

void BridgeManager::Impl::handle(EnableRequest& r) {
  reply(r.out, run.Enable(r.stages));
}

void BridgeManager::Impl::handle(ListenerRequest& r) {
  reply(r.out, run.Listen());
}

void BridgeManager::Impl::handle(FieldsRequest& r) {
  reply(r.out, resources.Fields());
}

void BridgeManager::Impl::handle(DeclareRequest& r) {
  reply(r.out, r.schema ? resources.Extend(*r.schema) : resources.AddToStorage(r.key, r.one));
}

void BridgeManager::Impl::handle(ReadRequest& r) {
  r.use(ManagerView{resources, adapters, run});
  reply(r.out, true);
}

}  // namespace resources
