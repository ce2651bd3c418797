function tally_finish()
%TALLY_FINISH  Prints "N passed, N failed" and ends Octave, with status 1 on any failure.
[passed, failed] = tally();
fprintf('%d passed, %d failed\n', passed, failed);
if passed + failed == 0
  fprintf('FAIL: the script made no check\n');
  exit(1);
end
exit(double(failed > 0));
end
