// The page's line icons: inline SVG on a 24-unit box, stroked in the surrounding text colour,
// so each icon takes the colour (and hover colour) of the control that holds it.

export function Icon({ size, children }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

// Eight teeth 4 units wide with round ends of radius 2: the axis teeth end 1 unit from the box's
// edges (tip at radius 11), the diagonal ones likewise at radius 11; neighbouring teeth meet at
// radius 6.6 through concave arcs of radius 1.2.
const COG =
  'M10 5.4L10 3A2 2 0 0 1 14 3L14 5.4A1.2 1.2 0 0 0 15.25 5.92L16.95 4.22A2 2 0 0 1 19.78 7.05' +
  'L18.08 8.75A1.2 1.2 0 0 0 18.6 10L21 10A2 2 0 0 1 21 14L18.6 14A1.2 1.2 0 0 0 18.08 15.25' +
  'L19.78 16.95A2 2 0 0 1 16.95 19.78L15.25 18.08A1.2 1.2 0 0 0 14 18.6L14 21A2 2 0 0 1 10 21' +
  'L10 18.6A1.2 1.2 0 0 0 8.75 18.08L7.05 19.78A2 2 0 0 1 4.22 16.95L5.92 15.25' +
  'A1.2 1.2 0 0 0 5.4 14L3 14A2 2 0 0 1 3 10L5.4 10A1.2 1.2 0 0 0 5.92 8.75L4.22 7.05' +
  'A2 2 0 0 1 7.05 4.22L8.75 5.92A1.2 1.2 0 0 0 10 5.4Z';

export function GearIcon({ size }) {
  return (
    <Icon size={size}>
      <path d={COG} />
      <circle cx="12" cy="12" r="3" />
    </Icon>
  );
}

export function MinusIcon({ size }) {
  return (
    <Icon size={size}>
      <path d="M5 12h14" />
    </Icon>
  );
}

export function CloseIcon({ size }) {
  return (
    <Icon size={size}>
      <path d="M6 6l12 12M18 6 6 18" />
    </Icon>
  );
}

export function ShieldIcon({ size }) {
  return (
    <Icon size={size}>
      <path d="M12 3 4.5 6v5.5c0 4.5 3.2 8 7.5 9.5 4.3-1.5 7.5-5 7.5-9.5V6z" />
      <path d="m8.8 12 2.2 2.2 4.2-4.4" />
    </Icon>
  );
}

export function RetryIcon({ size }) {
  return (
    <Icon size={size}>
      <path d="M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5" />
    </Icon>
  );
}

export function AlertIcon({ size }) {
  return (
    <Icon size={size}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7.5v5.5M12 16.5v.2" />
    </Icon>
  );
}
