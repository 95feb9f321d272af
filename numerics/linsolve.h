#ifndef NUMERICS_LINSOLVE_H
#define NUMERICS_LINSOLVE_H

// Dense linear systems A·x = b in arrays indexed from 1 in every dimension.
// Matrices are orv::MArray<double,2>, element (i, j) row i, column j; except
// in gaussj, which takes n, n is the last index of the matrix's first
// dimension and the matrix is taken as n × n: it must be indexed from 1 in
// both dimensions and hold columns 1..n (extra columns are not read). Vectors
// must hold entries 1..n. A routine given arrays that do not fit (another
// index base, too few rows, columns or entries) changes nothing and returns
// −1. Nothing here throws.

#include "orv/marray.h"

// Gauss-Jordan elimination with full pivoting over the leading n × n block of
// a (rows and columns 1..n) and entries 1..n of b. Returns 0 with the
// solution in b and the inverse of the block in a (n = 0: the empty system,
// nothing changes); −1 when n < 0 or the arrays lack some of 1..n (nothing
// changes), and −1 when a pivot is exactly zero, no pivot can be chosen
// because the remaining elements are NaN, or the solution is not finite,
// with a and b partly reduced and not to be used.
int gaussj(orv::MArray<double, 2>& a, int n, orv::MArray<double, 1>& b);

// LU decomposition with scaled partial pivoting, in place: a receives the
// multipliers of L below the diagonal and U on and above it, p a fresh pivot
// record (entry k the row exchanged with row k at step k), d the determinant.
// Returns 0 (an empty matrix: d = 1, p empty), −1 with nothing changed for a
// matrix that does not fit, or −1 for a singular matrix (no usable pivot at
// some step, or a zero or non-finite last pivot) after printing "matrix
// singular" on standard error, a then partly factored.
int ludecomp(orv::MArray<double, 2>& a, orv::MArray<int, 1>& p, double& d);

// Replaces b by the solution of A·x = b from the LU form and pivot record of
// ludecomp; returns 0 (−1, nothing changed, for arrays that do not fit or a
// pivot record that names a row outside 1..n).
int lubacksub(orv::MArray<double, 2>& a, orv::MArray<int, 1>& p, orv::MArray<double, 1>& b);

// r becomes a fresh array of n entries holding A·x − b, each row summed in
// extended precision from its smallest term upwards. a is the unfactored
// matrix. Returns 0; −1 with r unchanged when a does not fit or x or b lack
// some of the entries 1..n.
int residuum(orv::MArray<double, 2>& a, orv::MArray<double, 1>& x, orv::MArray<double, 1>& b,
             orv::MArray<double, 1>& r);

// One step of iterative improvement of x: lu and p from ludecomp, a the
// unfactored matrix (of lu's order), b the right-hand side. Returns 0; −1
// with x unchanged when lu and a differ in order or any array does not fit.
int mprove(orv::MArray<double, 2>& lu, orv::MArray<double, 1>& x, orv::MArray<int, 1>& p,
           orv::MArray<double, 2>& a, orv::MArray<double, 1>& b);

// Solves A·x = b by LU decomposition and m improvement steps, printing
// diagnostics on standard output by verbosity v. Returns 0 with the solution
// in b and the inverse of A in a, or −1 for a singular matrix or a solution
// that is not finite, leaving a and b unchanged.
int lu_iter(orv::MArray<double, 2>& a, orv::MArray<double, 1>& b, int m, int v);

// The matrix product c = a·b: c(i, j) = Σ a(i, k)·b(k, j) summed in order of k,
// for a of r × m, b of m × s and c of r × s, all indexed from 1 (for three
// n × n matrices, k = 1..n). Returns 0; −1 with c unchanged when the shapes do
// not conform (a's columns against b's rows, or c's shape), an array is not
// indexed from 1, or c shares storage with a factor.
int matmult(orv::MArray<double, 2>& c, orv::MArray<double, 2>& a, orv::MArray<double, 2>& b);

// Print a vector, or a square matrix row by row, on standard output, each
// value in a field of 15 at precision 8 followed by two blanks. Both leave the
// stream's precision at 8; an array that lacks some of 1..n prints nothing.
void vecprint(orv::MArray<double, 1>& v);
void matprint(orv::MArray<double, 2>& a);

#endif
