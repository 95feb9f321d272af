# Times astropy's BoxLeastSquares (method "fast", objective "likelihood") on
# the curve in the file named first, at the periods in the file named second,
# with seven durations from 0.04 to 0.3 days; prints the best of three times
# in seconds and the period of the highest power.
import sys
import time

import numpy as np
from astropy.timeseries import BoxLeastSquares

t, y, dy = np.loadtxt(sys.argv[1], unpack=True)
periods = np.loadtxt(sys.argv[2])
durations = np.linspace(0.04, 0.3, 7)
model = BoxLeastSquares(t, y, dy)
best = None
for _ in range(3):
    start = time.perf_counter()
    result = model.power(periods, durations, method="fast", objective="likelihood")
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(best, periods[int(np.argmax(result.power))])
