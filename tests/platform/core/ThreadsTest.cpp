/*
 * Exercises the worker thread class, the queue of steps that workers hand to the main thread, the
 * lock-protected list and the events. A worker calls Synchronize, which queues a step and blocks.
 * The main thread then runs that step in CheckSynchronize, or while it waits in WaitFor. Steps can
 * be removed before they run, and an optional wake hook tells an event loop that something was
 * queued. The fixture's TearDown clears the hook, restores the main-thread id and drains the
 * queue, so a failing test cannot leave steps behind for the next one.
 */
#include "platform/core/Threads.h"

#include "platform/core/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace mv;

namespace {

// A thread whose Execute is a function; it waits for its run in its own destructor.
class TLambdaThread : public TThread {
public:
    using TBody = std::function<void(TLambdaThread&)>;
    // The thread starts suspended, as the checks on Suspended before Start show. Destroyed, when
    // given, lets a test see when a self-deleting thread was freed.
    explicit TLambdaThread(TBody Body, std::atomic<bool>* Destroyed = nullptr)
        : FBody(std::move(Body)), FDestroyed(Destroyed) {}
    ~TLambdaThread() override {
        // Execute's bodies capture test locals by reference, so the run must end before those
        // locals go out of scope. A never-started thread is skipped because WaitFor throws EThread
        // for it. A free-on-terminate thread deletes itself, so nobody waits for it.
        if (!Suspended() && !FreeOnTerminate()) WaitFor();
        // Stored after the wait, so a true flag means the run is over.
        if (FDestroyed) FDestroyed->store(true);
    }
    using TThread::SetReturnValue;

protected:
    // Runs on the worker thread.
    void Execute() override { FBody(*this); }

private:
    TBody FBody;
    std::atomic<bool>* FDestroyed;
};

// Polls Done, running queued steps meanwhile, for at most a few seconds (a guard against a
// hang, not a timing assertion).
template <class F> bool PumpUntil(F Done) {
    // Each pass runs whatever steps are queued, so a worker blocked in Synchronize can move on.
    // The unsigned difference survives a wrap of the clock.
    uint32_t Start = timeGetTime();
    while (!Done()) {
        if (timeGetTime() - Start > 10000) return false;
        CheckSynchronize(5);
    }
    return true;
}

// Polls the queue length without running anything, so queued steps stay in place for the test to
// inspect or remove.
bool WaitUntilQueued(int Count) {
    uint32_t Start = timeGetTime();
    while (QueuedStepCount() < Count) {
        if (timeGetTime() - Start > 10000) return false;
        Sleep(1);
    }
    return true;
}

int ThreadNice() {
    errno = 0;
    // The kernel thread id targets this thread alone. errno is cleared first because -1 is a valid
    // nice value and cannot signal failure by itself.
    int Nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    // -100 lies outside the nice range and marks a failed read.
    return errno == 0 ? Nice : -100;
}

class Threads : public ::testing::Test {
protected:
    // Drains until CheckSynchronize reports nothing ran, so a step queued by a test that failed
    // early cannot run in a later test.
    void TearDown() override {
        SetWakeMainThread(nullptr);
        SetMainThreadID(std::this_thread::get_id());
        while (CheckSynchronize()) {
        }
    }
};

TEST_F(Threads, SynchronizeRunsOnTheMainThreadAndBlocksUntilItRan) {
    EXPECT_EQ(MainThreadID(), std::this_thread::get_id());
    EXPECT_FALSE(CheckSynchronize()); // nothing queued
    std::thread::id StepThread;
    std::atomic<bool> PastStep{false};
    int Handed = 0; // written by the worker, read by the step: the hand-over orders them
    bool Result = false;
    TLambdaThread T([&](TLambdaThread&) {
        Handed = 42;
        // The static form with a null thread still queues the step and blocks, because this runs
        // off the main thread.
        Result = TThread::Synchronize(nullptr, [&] {
            StepThread = std::this_thread::get_id();
            EXPECT_EQ(Handed, 42);
        });
        PastStep.store(true);
    });
    T.Start();
    ASSERT_TRUE(WaitUntilQueued(1));
    // Gives the worker time to get past the step if it were not blocked, so the next check means
    // something.
    Sleep(5);
    EXPECT_FALSE(PastStep.load()); // still waiting for the main thread
    // Returns true because a step was run.
    EXPECT_TRUE(CheckSynchronize());
    T.WaitFor();
    EXPECT_TRUE(PastStep.load());
    EXPECT_TRUE(Result);
    EXPECT_EQ(StepThread, std::this_thread::get_id());

    // On the main thread a step runs at once.
    bool Ran = false;
    // On the main thread nothing is queued; the step runs inline and Synchronize returns true.
    EXPECT_TRUE(TThread::Synchronize(nullptr, [&] { Ran = true; }));
    EXPECT_TRUE(Ran);
}

TEST_F(Threads, AStepsExceptionReachesTheWaitingThread) {
    std::string Caught;
    TLambdaThread T([&](TLambdaThread& Self) {
        try {
            // The step throws on the main thread, and the exception is carried back and rethrown
            // in the worker's Synchronize call.
            Self.Synchronize([] { throw EConvertError("drawing failed"); });
        } catch (const EConvertError& E) {
            Caught = E.Message();
        }
        throw std::runtime_error("run failed");
    });
    T.Start();
    T.WaitFor(); // on the main thread: runs the step meanwhile
    EXPECT_EQ(Caught, "drawing failed");
    // An exception leaving Execute is kept as FatalException instead of ending the process.
    ASSERT_TRUE(T.FatalException());
    EXPECT_THROW(std::rethrow_exception(T.FatalException()), std::runtime_error);
}

TEST_F(Threads, ManyStepsFromSeveralThreadsRunOneAtATimeOnTheMainThread) {
    int Counter = 0; // touched by steps only, so no lock is needed
    std::vector<std::unique_ptr<TLambdaThread>> Workers;
    for (int w = 0; w < 3; ++w) {
        Workers.push_back(std::make_unique<TLambdaThread>([&](TLambdaThread& Self) {
            // 3 workers times 50 steps gives the 150 expected below. Each step runs on the main
            // thread inside one of the WaitFor calls.
            for (int i = 0; i < 50; ++i) Self.Synchronize([&] { ++Counter; });
        }));
        Workers.back()->Start();
    }
    for (auto& W : Workers) W->WaitFor();
    EXPECT_EQ(Counter, 150);
}

TEST_F(Threads, TerminateSetsTheFlagAndWaitForReturnsAfterExecute) {
    std::atomic<int> Loops{0};
    TLambdaThread T([&](TLambdaThread& Self) {
        while (!Self.Terminated()) {
            ++Loops;
            Sleep(1);
        }
        Self.SetReturnValue(7);
    });
    EXPECT_TRUE(T.Suspended());
    EXPECT_FALSE(T.Terminated());
    T.Start();
    EXPECT_FALSE(T.Suspended());
    // Starting a running thread again is rejected.
    EXPECT_THROW(T.Start(), EThread);
    while (Loops.load() == 0) Sleep(1);
    // The loop above waited until Execute had begun, so Terminate reaches a running loop rather
    // than a thread that never looped.
    T.Terminate();
    EXPECT_TRUE(T.Terminated());
    // WaitFor answers the value Execute stored with SetReturnValue.
    EXPECT_EQ(T.WaitFor(), 7);
    EXPECT_TRUE(T.Finished());
    EXPECT_EQ(T.WaitFor(), 7); // a second wait returns at once
}

TEST_F(Threads, OnTerminateRunsOnTheMainThreadAfterExecute) {
    std::atomic<bool> Executed{false};
    std::thread::id HandlerThread;
    TObject* Sender = nullptr;
    bool ExecutedFirst = false;
    TLambdaThread T([&](TLambdaThread&) { Executed.store(true); });
    T.OnTerminate = [&](TObject* S) {
        HandlerThread = std::this_thread::get_id();
        Sender = S;
        ExecutedFirst = Executed.load();
    };
    T.Start();
    // The handler is queued as a step, and WaitFor on the main thread runs it, which is why
    // HandlerThread equals this thread.
    T.WaitFor();
    EXPECT_EQ(HandlerThread, std::this_thread::get_id());
    EXPECT_EQ(Sender, &T);
    EXPECT_TRUE(ExecutedFirst);

    // Terminated before it was started: Execute is skipped, the handler still runs.
    std::atomic<bool> Ran{false};
    bool Handled = false;
    TLambdaThread U([&](TLambdaThread&) { Ran.store(true); });
    U.OnTerminate = [&](TObject*) { Handled = true; };
    U.Terminate();
    // Terminated before resuming, the thread skips Execute but still goes through its terminate
    // handling.
    U.Resume();
    U.WaitFor();
    EXPECT_FALSE(Ran.load());
    EXPECT_TRUE(Handled);
}

TEST_F(Threads, FreeOnTerminateDeletesTheThreadAfterItsHandler) {
    std::atomic<bool> Destroyed{false};
    // Starts true so the check fails if the handler never runs at all.
    bool DestroyedBeforeHandler = true;
    auto* T = new TLambdaThread([](TLambdaThread&) {}, &Destroyed);
    T->SetFreeOnTerminate(true);
    T->OnTerminate = [&](TObject*) { DestroyedBeforeHandler = Destroyed.load(); };
    // WaitFor before Start throws EThread rather than blocking.
    EXPECT_THROW(T->WaitFor(), EThread); // never started
    T->Start();
    // WaitFor cannot be used because T may already be freed. Pumping steps lets the handler run on
    // the main thread, after which the thread deletes itself.
    ASSERT_TRUE(PumpUntil([&] { return Destroyed.load(); }));
    EXPECT_FALSE(DestroyedBeforeHandler);
}

TEST_F(Threads, MisuseRaisesEThread) {
    TLambdaThread Never([](TLambdaThread&) {});
    EXPECT_THROW(Never.WaitFor(), EThread);

    std::string SelfWait, OffMain;
    TLambdaThread T([&](TLambdaThread& Self) {
        try {
            Self.WaitFor();
        } catch (const EThread& E) {
            SelfWait = E.Message();
        }
        try {
            CheckSynchronize();
        } catch (const EThread& E) {
            OffMain = E.Message();
        }
    });
    T.Start();
    T.WaitFor();
    EXPECT_EQ(SelfWait, "A thread cannot wait for itself");
    EXPECT_EQ(OffMain, "CheckSynchronize was called from a thread that is not the main thread");

    // With another thread recorded as the main one, this thread's steps are queued.
    SetMainThreadID(std::thread::id());
    EXPECT_FALSE(IsMainThread());
    EXPECT_THROW(CheckSynchronize(), EThread);
    SetMainThreadID(std::this_thread::get_id());
    EXPECT_TRUE(IsMainThread());
}

TEST_F(Threads, RemovedStepsNeverRunAndTheirCallersGoOn) {
    std::atomic<bool> StepRan{false};
    std::atomic<int> FirstResult{-1}, LaterResult{-1}, OtherResult{-1};
    std::atomic<int> Wakes{0};
    bool Handled = false;
    // Other's step sits in the queue first, which shows that removal takes only T's steps and
    // leaves the rest.
    TLambdaThread Other([&](TLambdaThread& Self) { OtherResult.store(Self.Synchronize([] {})); });
    TLambdaThread T([&](TLambdaThread& Self) {
        FirstResult.store(Self.Synchronize([&] { StepRan.store(true); }));
        // Stopped now: a step queued after the stop is refused without reaching the queue.
        LaterResult.store(Self.Synchronize([&] { StepRan.store(true); }));
    });
    T.OnTerminate = [&](TObject*) { Handled = true; };
    SetWakeMainThread([&] { ++Wakes; });
    Other.Start();
    ASSERT_TRUE(WaitUntilQueued(1));
    T.Start();
    ASSERT_TRUE(WaitUntilQueued(2));

    T.Terminate();
    // Exactly one step of T was queued, the first one. Its caller gets 0 back instead of running
    // it.
    EXPECT_EQ(RemoveQueuedSteps(&T, true), 1);
    ASSERT_TRUE(PumpUntil([&] { return LaterResult.load() >= 0; }));
    EXPECT_EQ(FirstResult.load(), 0);
    EXPECT_EQ(LaterResult.load(), 0);
    T.WaitFor();
    EXPECT_TRUE(Handled); // the terminate handler is never refused
    EXPECT_FALSE(StepRan.load());
    // The hook fires once per queued item. The later step was refused before reaching the queue,
    // so it adds no wake.
    EXPECT_EQ(Wakes.load(), 3); // Other's step, T's first step and its terminate handler

    Other.WaitFor(); // runs Other's step, which was left alone
    EXPECT_EQ(OtherResult.load(), 1);
    // Nothing of T is left, and a null owner matches no step.
    EXPECT_EQ(RemoveQueuedSteps(&T), 0);
    EXPECT_EQ(RemoveQueuedSteps(nullptr), 0);
}

TEST_F(Threads, TheWakeHookLetsAnEventLoopRunStepsPromptly) {
    TEvent Wake(false, false);
    std::atomic<bool> HookOffMain{false};
    SetWakeMainThread([&] {
        // The hook runs on the queuing thread, not on the main one.
        HookOffMain.store(!IsMainThread());
        Wake.SetEvent();
    });
    bool Ran = false;
    TLambdaThread T([&](TLambdaThread& Self) { Self.Synchronize([&] { Ran = true; }); });
    T.Start();
    // An event loop that sleeps until woken, then runs what is queued.
    ASSERT_EQ(Wake.WaitFor(10000), wrSignaled);
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_TRUE(Ran);
    EXPECT_TRUE(HookOffMain.load());
    T.WaitFor();
}

TEST_F(Threads, PriorityIsKeptAndLowersTheThread) {
    int Base = ThreadNice();
    std::atomic<int> Seen{-100};
    TLambdaThread T([&](TLambdaThread&) { Seen.store(ThreadNice()); });
    EXPECT_EQ(T.Priority(), tpNormal);
    T.SetPriority(tpLowest);
    EXPECT_EQ(T.Priority(), tpLowest);
    T.Start();
    T.WaitFor();
    ASSERT_NE(Base, -100);
    // The worker's nice value is 10 above the base, capped at 19, the top of the nice range. For
    // example, a base of 0 gives 10.
    EXPECT_EQ(Seen.load(), std::min(Base + 10, 19));
    // Once the run is over, setting the priority only changes the stored value.
    T.SetPriority(tpHighest); // after the run: only kept
    EXPECT_EQ(T.Priority(), tpHighest);
}

TEST(ThreadList, TheLockIsReentrantAndKeepsOtherThreadsOut) {
    int A = 1, B = 2;
    TThreadList<int> L;
    TList<int>* Outer = L.LockList();
    // The list's lock is reentrant: Add locks again while LockList still holds it on this thread.
    L.Add(&A); // takes the lock again on the same thread
    L.Add(&A); // already in the list: ignored
    {
        auto Inner = L.Locked();
        EXPECT_EQ(Inner->Count(), 1);
    }
    std::atomic<bool> Added{false};
    std::thread Other([&] {
        L.Add(&B);
        Added.store(true);
    });
    // Gives Other time to pass the lock if the lock did not block it.
    Sleep(10);
    EXPECT_FALSE(Added.load()); // blocked while this thread holds the lock
    EXPECT_EQ(Outer->Count(), 1);
    // Releasing the lock lets Other's blocked Add go through.
    L.UnlockList();
    Other.join();
    EXPECT_EQ(L.Locked()->Count(), 2);
    L.Remove(&A);
    EXPECT_EQ(L.Locked()->First(), &B);

    // The scoped lock is released when an exception passes.
    try {
        auto Held = L.Locked();
        // The list holds one item, so index 5 throws. Held's destructor must release the lock as
        // the exception passes, or Clearer below would block forever.
        Held->Items(5);
    } catch (const EListError&) {
    }
    std::thread Clearer([&] { L.Clear(); });
    Clearer.join();
    EXPECT_EQ(L.Locked()->Count(), 0);
}

TEST(Events, SignalsResetsAndTimeouts) {
    TEvent Auto(false, false);
    // A zero timeout only polls.
    EXPECT_EQ(Auto.WaitFor(0), wrTimeout);
    EXPECT_EQ(Auto.WaitFor(20), wrTimeout);
    Auto.SetEvent();
    EXPECT_EQ(Auto.WaitFor(0), wrSignaled);
    EXPECT_EQ(Auto.WaitFor(0), wrTimeout); // the wait reset it
    Auto.SetEvent();
    // The reset clears a pending signal before anyone waits for it.
    Auto.ResetEvent();
    EXPECT_EQ(Auto.WaitFor(20), wrTimeout);

    // The first argument selects manual reset and the second the initial state, as these checks
    // show: Auto starts unset, and Manual starts set and stays set.
    TEvent Manual(true, true);
    EXPECT_EQ(Manual.WaitFor(0), wrSignaled);
    EXPECT_EQ(Manual.WaitFor(INFINITE), wrSignaled); // stays set
    Manual.ResetEvent();
    EXPECT_EQ(Manual.WaitFor(20), wrTimeout);

    TSimpleEvent Simple;
    // TSimpleEvent is manual-reset and starts unset.
    EXPECT_TRUE(Simple.ManualReset());
    EXPECT_EQ(Simple.WaitFor(0), wrTimeout);
}

TEST(Events, AnAutoResetEventLetsOneWaiterThroughPerSignal) {
    TEvent E(false, false);
    std::atomic<int> Through{0};
    std::thread W1([&] {
        if (E.WaitFor() == wrSignaled) ++Through;
    });
    std::thread W2([&] {
        if (E.WaitFor() == wrSignaled) ++Through;
    });
    E.SetEvent();
    while (Through.load() < 1) Sleep(1);
    // Gives the second waiter time to pass wrongly on the same signal.
    Sleep(10);
    EXPECT_EQ(Through.load(), 1);
    E.SetEvent();
    W1.join();
    W2.join();
    EXPECT_EQ(Through.load(), 2);
    // Each signal was consumed by exactly one waiter, so none is left.
    EXPECT_EQ(E.WaitFor(0), wrTimeout);
}

TEST(Events, SettingCutsATimedWaitShort) {
    TEvent E(false, false);
    std::atomic<int> Result{-1};
    // The 60-second timeout only bounds the wait; the signal ends it.
    std::thread Waiter([&] { Result.store(E.WaitFor(60000)); });
    Sleep(5);
    E.SetEvent();
    Waiter.join(); // returns long before the minute is up
    EXPECT_EQ(Result.load(), wrSignaled);
}

} // namespace
