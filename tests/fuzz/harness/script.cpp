#include "harness/script.h"

#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace orx::fuzz {
namespace {

constexpr size_t kStepHeaderBytes = 3;
constexpr size_t kMaxMutations = 4;
constexpr size_t kMaxGrowthBytes = 32;

enum class Mutation : uint8_t { kBytes, kByte, kRepeatChanged, kMove, kRemove, kAction, kCount };

void MutateBytes(test::Bytes& bytes) {
    const size_t size = bytes.size();
    bytes.resize(size + kMaxGrowthBytes);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

void Mutate(std::vector<Script::Step>& steps, std::minstd_rand& random) {
    if (steps.empty()) steps.emplace_back();
    const auto anyStep = [&] { return steps.begin() + static_cast<ptrdiff_t>(random() % steps.size()); };
    const auto step = anyStep();
    switch (static_cast<Mutation>(random() % static_cast<uint8_t>(Mutation::kCount))) {
        case Mutation::kBytes: MutateBytes(step->bytes); break;
        case Mutation::kByte:
            if (!step->bytes.empty()) step->bytes[random() % step->bytes.size()] = random();
            break;
        case Mutation::kRepeatChanged: MutateBytes(steps.insert(anyStep() + 1, Script::Step(*step))->bytes); break;
        case Mutation::kMove: std::iter_swap(step, anyStep()); break;
        case Mutation::kRemove: steps.erase(step); break;
        default: steps.insert(anyStep() + 1, {static_cast<uint8_t>(random()), step->bytes}); break;
    }
}

}  // namespace

Script::Script(ByteView input) {
    ByteReader in(input);
    setUp = in.U8();
    while (in.Remaining() > 0) {
        const uint8_t action = in.U8();
        const size_t length = in.U16();
        steps.push_back({action, test::Copy(in.Take(std::min(length, in.Remaining())))});
    }
}

size_t Script::Write(MutableBytes output) const {
    ByteWriter out(output);
    out.U8(setUp);
    for (const auto& [action, bytes] : steps) {
        if (kStepHeaderBytes + bytes.size() <= out.Remaining()) out.U8(action).U16(bytes.size()).Bytes(bytes);
    }
    return out.Position();
}

}  // namespace orx::fuzz

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    constexpr unsigned kSetUpChangeOdds = 32;
    std::minstd_rand random(seed);
    orx::fuzz::Script script({data, size});
    if (random() % kSetUpChangeOdds == 0) script.setUp = random();
    for (size_t left = 1 + random() % orx::fuzz::kMaxMutations; left > 0; --left)
        orx::fuzz::Mutate(script.steps, random);
    return script.Write({data, maxSize});
}

// Puts the later steps of the second input somewhere among those of the first.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* first, size_t firstSize, const uint8_t* second,
                                            size_t secondSize, uint8_t* output, size_t maxSize, unsigned seed) {
    std::minstd_rand random(seed);
    orx::fuzz::Script script({first, firstSize});
    const orx::fuzz::Script other({second, secondSize});
    const auto anyPlace = [&](const auto& steps) {
        return steps.begin() + static_cast<ptrdiff_t>(random() % (steps.size() + 1));
    };
    script.steps.insert(anyPlace(script.steps), anyPlace(other.steps), other.steps.end());
    return script.Write({output, maxSize});
}
