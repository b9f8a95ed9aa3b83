"""The end-to-end suite's own writers and readers of the game's formats,
kept apart from the tool's implementation so the two cannot share a
misreading."""
