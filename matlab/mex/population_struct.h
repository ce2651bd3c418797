// The struct quorvex_population returns: the variables of the tool's population MAT
// file, with the same names, sizes and classes, so that load('pop.mat') after the tool
// and the MEX call with the same arguments give equal structs.
#pragma once

#include "mex.h"
#include "population/population.h"

namespace quorvex::mex {

// Takes the result's rows: each is moved into the struct's matrix and its engine copy
// released before the next is made, so the call's peak holds the result and one matrix.
mxArray* populationStruct(const PopulationSettings& settings, PopulationResult& result);

}  // namespace quorvex::mex
