"""quorvex.HearingLoss: an impaired ear's outer- and inner-hair-cell losses per CF, which
quorvex.ihc_potential, quorvex.run_population and quorvex.dask.run_population take as
hearing_loss=."""

from __future__ import annotations

from typing import Mapping, Optional, Sequence, Tuple, Union

from . import _core

Curve = Union[Mapping[float, float], Sequence[Tuple[float, float]]]


def _pairs(curve: Optional[Curve], name: str) -> Tuple[Tuple[float, float], ...]:
    if curve is None:
        return ()
    items = curve.items() if isinstance(curve, Mapping) else curve
    try:
        pairs = tuple((float(f), float(db)) for f, db in items)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must map frequencies in Hz to losses in dB, such as {{250: 10, 4000: 50}}") from None
    if not pairs:
        raise ValueError(f"{name} must give at least one frequency")
    return pairs


class HearingLoss:
    """An impaired ear: its hair-cell losses per CF, interpolated in log frequency from
    the frequencies given (and their end values beyond them).

    quorvex.HearingLoss(audiogram={250: 10, 4000: 50}, ohc_fraction=2/3)
    quorvex.HearingLoss(ohc_loss_db={4000: 30}, ihc_loss_db={1000: 10, 4000: 20})

    Parameters
    ----------
    audiogram : {Hz: dB} or [(Hz, dB), ...]
        The threshold shift at each frequency: for the cat, dB of shift from the normal
        ear; for the human, dB HL (the shift from the normal listener's threshold). At
        each CF, ohc_fraction of it goes to the outer hair cells, up to the most they can
        lose there (the nonlinear cochlea's active gain at CF), and the rest to the inner
        hair cells.
    ohc_fraction : float, 0 to 1
        The outer hair cells' share of the audiogram (two thirds by default). The linear
        cochlea has no active gain to lose: with it give 0, which puts the whole shift on
        the inner hair cells.
    ohc_loss_db, ihc_loss_db : {Hz: dB} or [(Hz, dB), ...]
        In place of an audiogram, the two losses apart (either may be left out). An
        outer-hair-cell loss takes that much of the nonlinear cochlea's active gain at
        CF away (its compression, sharp tuning and suppression go with it); an
        inner-hair-cell loss makes the transducer that much less sensitive.

    Frequencies are 80 Hz to 40 kHz, ascending, each given once; losses are 0 dB or more.
    Anything else raises ValueError naming the value. A loss beyond what the model can
    represent at a frequency (more than the active gain there for the outer hair cells,
    120 dB for the inner ones) is refused, naming the largest, by the call it is given
    to, which knows the species and cochlea.
    """

    __slots__ = ("_audiogram", "_ohc_fraction", "_ohc", "_ihc")

    def __init__(self, audiogram: Optional[Curve] = None, ohc_fraction: float = 2.0 / 3.0, *,
                 ohc_loss_db: Optional[Curve] = None, ihc_loss_db: Optional[Curve] = None):
        self._audiogram = _pairs(audiogram, "audiogram")
        self._ohc = _pairs(ohc_loss_db, "ohc_loss_db")
        self._ihc = _pairs(ihc_loss_db, "ihc_loss_db")
        try:
            self._ohc_fraction = float(ohc_fraction)
        except (TypeError, ValueError):
            raise TypeError("ohc_fraction must be a number from 0 to 1") from None
        if not (self._audiogram or self._ohc or self._ihc):
            raise ValueError("a HearingLoss needs an audiogram, or ohc_loss_db or ihc_loss_db")
        _core.check_hearing_loss(self._parts())

    @property
    def audiogram(self) -> dict:
        """The audiogram given, {Hz: dB} ({} when the losses were given apart)."""
        return dict(self._audiogram)

    @property
    def ohc_fraction(self) -> float:
        return self._ohc_fraction

    @property
    def ohc_loss_db(self) -> dict:
        return dict(self._ohc)

    @property
    def ihc_loss_db(self) -> dict:
        return dict(self._ihc)

    def _parts(self) -> tuple:
        """As the front end takes it."""

        def split(pairs):
            return [f for f, _ in pairs], [db for _, db in pairs]

        return (*split(self._audiogram), self._ohc_fraction, *split(self._ohc), *split(self._ihc))

    @property
    def text(self) -> str:
        """The loss as result files record it (the tool's form): 'audiogram 250:10,4000:50
        ohcFraction 0.6666666666666666', or 'ohc 4000:30 ihc 1000:10,4000:20'."""
        return _core.hearing_loss_text(self._parts())

    def __eq__(self, other):
        if not isinstance(other, HearingLoss):
            return NotImplemented
        return self._parts() == other._parts()

    def __hash__(self):
        return hash((self._audiogram, self._ohc_fraction, self._ohc, self._ihc))

    def __repr__(self):
        if self._audiogram:
            return f"HearingLoss(audiogram={self.audiogram!r}, ohc_fraction={self._ohc_fraction!r})"
        parts = [f"{name}={dict(pairs)!r}" for name, pairs in (("ohc_loss_db", self._ohc), ("ihc_loss_db", self._ihc))
                 if pairs]
        return f"HearingLoss({', '.join(parts)})"


def parts_of(hearing_loss) -> Optional[tuple]:
    """A call's hearing_loss argument as the front end takes it: None (the normal ear) or
    a HearingLoss's parts."""
    if hearing_loss is None:
        return None
    if not isinstance(hearing_loss, HearingLoss):
        raise TypeError("hearing_loss must be a quorvex.HearingLoss or None, not " + type(hearing_loss).__name__)
    return hearing_loss._parts()

