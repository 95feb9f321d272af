#ifndef LIGHTCURVE_RUNNING_SUM_H
#define LIGHTCURVE_RUNNING_SUM_H

// The values of a running sum x += s (s > 0), every addition rounded as the
// processor rounds it, found without making each addition: a window slid by
// a small step over a long span of dates moves without walking every step.

namespace lightcurve_detail {

// A count of additions: between far-apart values more than 2^64 can be needed.
__extension__ typedef unsigned __int128 AdditionCount;

// x after k additions of s (s > 0 and finite).
double sumAfter(double x, double s, AdditionCount k);

// The fewest additions k >= 1 of s (s > 0 and finite) to x after which the
// sum reaches target: exceeds it when strict, else is at least it. False when
// the sum never does: it stops growing below the target (an addition that
// no longer changes it), x is not a number or -infinity, or the target is
// not a number.
bool additionsToReach(double x, double s, double target, bool strict, AdditionCount& k);

}  // namespace lightcurve_detail

#endif
