// XPLMDataAccess: reading datarefs by type, with wrong-type reads recorded.
#include "internal.h"

#include <algorithm>
#include <cstring>

using namespace xpsim::detail;

namespace {
// The live record behind a handle, or null when it vanished; records a wrong-type read.
DataRef* readable(XPLMDataRef ref, int type, const char* fn)
{
    // checkThread runs before any handle test, so the thread rule is checked even for a null or
    // dead handle.
    checkThread(fn);
    // A null handle, or one whose record is no longer alive, yields null without a violation, and
    // every reader then answers zero.
    if (!ref)
        return nullptr;
    DataRef* d = static_cast<DataRef*>(ref);
    if (!d->alive)
        return nullptr;
    // types is a bit mask, so a dataref carrying several types passes for any of them; a read of a
    // type it lacks is recorded and answered as zero.
    if (!(d->types & type)) {
        addViolation(std::string(fn) + " on " + d->name + ", which is not of that type");
        return nullptr;
    }
    // The SDK documents these as valid only while the simulator draws.
    static const std::set<std::string> kDrawOnly = {"sim/graphics/view/modelview_matrix",
                                                    "sim/graphics/view/projection_matrix", "sim/graphics/view/viewport"};
    // The draw-only check only records a violation; the record is still returned and the value
    // read.
    if (!inDrawCallback() && kDrawOnly.count(d->name))
        addViolation(std::string(fn) + " on " + d->name + " outside a draw callback");
    return d;
}

// Copies up to max elements from offset into out and returns the count copied; with out null it
// returns the full length so the caller can size a buffer. Example: size 5, offset 3, max 10 gives
// n = min(10, 5 - 3) = 2.
template <typename T>
int readArray(const std::vector<T>& src, T* out, int offset, int max)
{
    if (!out)
        return int(src.size());
    // A negative offset, a max of zero or less, or an offset at or past the end copies nothing and
    // returns 0.
    if (offset < 0 || max <= 0 || std::size_t(offset) >= src.size())
        return 0;
    int n = std::min<int>(max, int(src.size()) - offset);
    std::copy(src.begin() + offset, src.begin() + offset + n, out);
    return n;
}
}  // namespace

XPLM_API XPLMDataRef XPLMFindDataRef(const char* inDataRefName)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMFindDataRef");
    if (!inDataRefName)
        return nullptr;
    // Unknown names give a null handle, which the readers accept and answer with zero.
    auto it = st().drByName.find(inDataRefName);
    return it == st().drByName.end() ? nullptr : it->second;
}

XPLM_API XPLMDataTypeID XPLMGetDataRefTypes(XPLMDataRef inDataRef)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetDataRefTypes");
    if (!inDataRef)
        return xplmType_Unknown;
    DataRef* d = static_cast<DataRef*>(inDataRef);
    // A record that is no longer alive reports unknown instead of the types it once had.
    return d->alive ? d->types : xplmType_Unknown;
}

XPLM_API int XPLMGetDatai(XPLMDataRef inDataRef)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    DataRef* d = readable(inDataRef, xplmType_Int, "XPLMGetDatai");
    // Each scalar reader falls back to zero when readable refuses the handle, so a wrong-type or
    // dead read shows only as a recorded violation.
    return d ? d->i : 0;
}

XPLM_API float XPLMGetDataf(XPLMDataRef inDataRef)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    DataRef* d = readable(inDataRef, xplmType_Float, "XPLMGetDataf");
    return d ? d->f : 0.0f;
}

XPLM_API double XPLMGetDatad(XPLMDataRef inDataRef)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    DataRef* d = readable(inDataRef, xplmType_Double, "XPLMGetDatad");
    return d ? d->d : 0.0;
}

XPLM_API int XPLMGetDatavf(XPLMDataRef inDataRef, float* outValues, int inOffset, int inMax)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    DataRef* d = readable(inDataRef, xplmType_FloatArray, "XPLMGetDatavf");
    return d ? readArray(d->vf, outValues, inOffset, inMax) : 0;
}

XPLM_API int XPLMGetDatavi(XPLMDataRef inDataRef, int* outValues, int inOffset, int inMax)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    DataRef* d = readable(inDataRef, xplmType_IntArray, "XPLMGetDatavi");
    return d ? readArray(d->vi, outValues, inOffset, inMax) : 0;
}

XPLM_API int XPLMGetDatab(XPLMDataRef inDataRef, void* outValue, int inOffset, int inMaxBytes)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    DataRef* d = readable(inDataRef, xplmType_Data, "XPLMGetDatab");
    if (!d)
        return 0;
    // The byte reader follows readArray's rules: a null buffer returns the total byte count, and
    // bad offsets or sizes copy nothing.
    if (!outValue)
        return int(d->bytes.size());
    if (inOffset < 0 || inMaxBytes <= 0 || std::size_t(inOffset) >= d->bytes.size())
        return 0;
    int n = std::min<int>(inMaxBytes, int(d->bytes.size()) - inOffset);
    std::memcpy(outValue, d->bytes.data() + inOffset, std::size_t(n));
    return n;
}
