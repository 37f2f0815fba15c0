/*
 * Checks reference counting end to end: intrusive pointers to an object with two counted bases,
 * weak pointers raced against the last release, shared arrays and a weak singleton. Objects carry
 * a tracer that keeps a `live` counter, so a test drops references and then reads the counter to
 * see when destruction happened. The leak test also compares the free bytes of the global
 * lock-free pool before and after. That pool exists between `auf::init()` and `auf::stop()`, which
 * the weak pointer test calls itself.
 */
#include "auf/object.hpp"

#include "auf/lockfree_pool.hpp"
#include "auf/object/weak_singleton.hpp"
#include "auf/shared_ptr.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::IntrusivePtr;
using auf::makeIntrusive;
using auf::WeakIntrusivePtr;

using Objects = test::RuntimeTest;

struct Left : auf::ManagedObject {};
struct Right : auf::ManagedObject {};

// Reaches the counted base by two paths, so a pointer to either side must still use one count. The
// destructor relies on `preDestroy` having run first.
struct Diamond final : Left, Right {
    explicit Diamond(std::atomic<int>& live) : tracer(live) {}
    ~Diamond() override { EXPECT_TRUE(warned); }

    void preDestroy() override {
        warned = true;
        // The strong count is already gone here, so a weak pointer made this late must not bring
        // the object back.
        EXPECT_EQ(WeakIntrusivePtr<Diamond>(this).lock(), nullptr);
    }

    test::Tracer tracer;
    bool warned = false;
};

unsigned freeBytes() {
    auf::LockfreeStackPool::Stats stats;
    auf::globalLockfreePool()->stats(stats);
    return stats.totalFreeBytes;
}

TEST_F(Objects, AllPathsShareOneCountAndTheLastDestroys) {
    std::atomic<int> live = 0;
    IntrusivePtr<Diamond> whole = makeIntrusive<Diamond>(live);
    EXPECT_EQ(auf::intrusive_ptr_count(whole.get()), 1);
    IntrusivePtr<Left> left = whole;
    IntrusivePtr<Right> right(whole.get());
    const WeakIntrusivePtr<Right> weak = right;
    // One each for `whole`, `left` and `right`; the weak pointer adds nothing.
    EXPECT_EQ(whole->refCount(), 3);

    // The temporary raises the count to 4 and the assignment brings it back to 3, so assigning a
    // pointer to itself must not destroy the object.
    whole = IntrusivePtr(whole);
    whole.reset();
    left = nullptr;
    EXPECT_EQ(weak.lock(), right);
    EXPECT_EQ(live, 1);
    right.reset();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(weak.lock(), nullptr);
}

TEST_F(Objects, LockingWhileTheLastReferenceGoesDestroysOnceAndLeaksNothing) {
    constexpr std::size_t kObjects = 2000;
    const unsigned before = freeBytes();
    std::atomic<int> live = 0;
    for (int round = 0; round < 10; ++round) {
        // Each thread gets a reference, races the others for the weak record, and then keeps locking it.
        std::vector<IntrusivePtr<Diamond>> references[3];
        for (std::size_t i = 0; i < kObjects; ++i) {
            const auto object = makeIntrusive<Diamond>(live);
            for (auto& list : references) list.push_back(object);
        }
        test::onThreads(3, [&](int thread) {
            for (IntrusivePtr<Diamond>& reference : references[thread]) {
                const WeakIntrusivePtr<Diamond> weak = reference;
                reference.reset();
                for (int i = 0; i < 20; ++i) {
                    const auto locked = weak.lock();
                    if (locked && locked->warned) ADD_FAILURE() << "A dying object was locked";
                }
            }
        });
        ASSERT_EQ(live, 0);
    }
    // Equal again only if the records behind the weak pointers went back to the pool.
    EXPECT_EQ(freeBytes(), before);
}

TEST(WeakPointer, IsEmptyWithoutTheGlobalPoolAndOutlivesIt) {
    struct Plain : auf::ReferenceCounted {};
    const auto object = makeIntrusive<Plain>();
    // Without the pool there is no room for a weak record, so the pointer stays empty although the
    // object lives.
    EXPECT_EQ(WeakIntrusivePtr(object).lock(), nullptr);

    ASSERT_TRUE(auf::init());
    const WeakIntrusivePtr weak(object);
    auf::stop();
    EXPECT_EQ(weak.lock(), object);
}

TEST(SharedData, GoesWithTheLastCopy) {
    std::atomic<int> live = 0;
    auf::SharedArray<test::Tracer> array(new test::Tracer[2]{test::Tracer(live), test::Tracer(live)}, 2);
    auf::SharedPtr<test::Tracer> single(new test::Tracer(live));
    auto arrayCopy = array;
    auto singleCopy = single;
    array.reset();
    single = {};
    // Two tracers in the array and one alone, each still held by its copy.
    EXPECT_EQ(live, 3);
    EXPECT_EQ(arrayCopy.size(), 2U);
    // `array` is empty by now, so this assignment drops the last reference to the two elements and
    // leaves one tracer.
    arrayCopy = array;
    singleCopy.reset();
    EXPECT_EQ(live, 0);

    EXPECT_FALSE(auf::toSharedArray(""));
    EXPECT_THAT(auf::toSharedArray("ab").get(), testing::StrEq("ab"));
}

TEST_F(Objects, AWeakSingletonIsSharedWhileItIsUsed) {
    auf::internal::WeakSingleton<Diamond> singleton("test");
    std::atomic<int> live = 0;
    const auto get = [&] { return singleton.findOrCreate([&] { return makeIntrusive<Diamond>(live); }); };

    IntrusivePtr<Diamond> users[4];
    test::onThreads(4, [&](int i) { users[i] = get(); });
    EXPECT_EQ(live, 1);
    EXPECT_THAT(users, testing::Each(singleton.find()));

    singleton.forget();
    // The users still hold the old object, yet a forgotten singleton makes a new one. That one
    // dies with the temporary at the end of this statement, so the next `find` returns null.
    EXPECT_NE(get(), users[0]);
    EXPECT_EQ(singleton.find(), nullptr);
}

}  // namespace
