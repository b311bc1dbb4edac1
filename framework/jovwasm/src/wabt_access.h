/*
 * wabt_access.h -- the things the WebAssembly layer needs from wabt 1.0.32's
 * interpreter that its public API does not offer: a call run in slices (the
 * thread's own push of arguments and frame, and pop of results, around the
 * public Thread::Run with a step budget), the byte vector of a memory (to
 * reserve its whole limit up front, so that its base never moves while host
 * functions hold pointers into it), and a thread's frames (the caller of a
 * host function read inline, as Thread::GetCallerInstance reads it, at every
 * import call). Not for anything else.
 *
 * The members are named through an explicit template instantiation, which
 * the language exempts from access checks; the member types below are
 * spelled out, so a wabt whose members change no longer compiles here.
 */
#ifndef JOVWASM_WABT_ACCESS_H
#define JOVWASM_WABT_ACCESS_H

#include <wabt/interp/interp.h>

namespace jovwasm {
namespace wabtaccess {

/* Defines get(Tag) answering the member pointer Member. */
template <typename Tag, typename Tag::type Member> struct Grant {
    friend typename Tag::type get(Tag) { return Member; }
};

struct MemoryBytes {
    using type = wabt::interp::Buffer wabt::interp::Memory::*;
    friend type get(MemoryBytes);
};
struct PushValues {
    using type = void (wabt::interp::Thread::*)(const wabt::interp::ValueTypes &, const wabt::interp::Values &);
    friend type get(PushValues);
};
struct PushCall {
    using type = wabt::interp::RunResult (wabt::interp::Thread::*)(const wabt::interp::DefinedFunc &,
                                                                   wabt::interp::Trap::Ptr *);
    friend type get(PushCall);
};
struct Frames {
    using type = std::vector<wabt::interp::Frame> wabt::interp::Thread::*;
    friend type get(Frames);
};
struct PopValues {
    using type = void (wabt::interp::Thread::*)(const wabt::interp::ValueTypes &, wabt::interp::Values *);
    friend type get(PopValues);
};

template struct Grant<MemoryBytes, &wabt::interp::Memory::data_>;
template struct Grant<PushValues, &wabt::interp::Thread::PushValues>;
template struct Grant<PushCall, &wabt::interp::Thread::PushCall>;
template struct Grant<PopValues, &wabt::interp::Thread::PopValues>;
template struct Grant<Frames, &wabt::interp::Thread::frames_>;

} // namespace wabtaccess
} // namespace jovwasm

#endif /* JOVWASM_WABT_ACCESS_H */
