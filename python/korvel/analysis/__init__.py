"""Numbers from meshes: summaries and quality figures, values at points, along lines and over
time, integrals and statistics per region, and the difference of two results."""
